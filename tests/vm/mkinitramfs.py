# SPDX-License-Identifier: GPL-2.0-or-later
# Packs a folder into an initramfs (cpio, newc), with the /dev/console node
# the kernel opens before /init runs.
import os
import stat
import sys

inode = 0


def entry(out, name, mode, data=b'', rdev=(0, 0)):
    global inode
    inode += 1
    name_bytes = name.encode() + b'\0'
    header = '070701' + ''.join('%08X' % v for v in (
        inode, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name_bytes), 0))
    out.write(header.encode() + name_bytes)
    out.write(b'\0' * (-(110 + len(name_bytes)) % 4))
    out.write(data)
    out.write(b'\0' * (-len(data) % 4))


root, target = sys.argv[1], sys.argv[2]
with open(target, 'wb') as out:
    for folder, _, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        if rel != '.':
            entry(out, rel, stat.S_IFDIR | 0o755)
        for f in sorted(files):
            path = os.path.join(folder, f)
            mode = os.lstat(path).st_mode & 0o777
            with open(path, 'rb') as data:
                entry(out, os.path.normpath(os.path.join(rel, f)), stat.S_IFREG | mode, data.read())
    entry(out, 'dev/console', stat.S_IFCHR | 0o600, rdev=(5, 1))
    entry(out, 'TRAILER!!!', 0)
