# SPDX-License-Identifier: GPL-2.0-or-later
# Writes the uncompressed kernel (an ELF that QEMU boots directly) held in a
# bzImage compressed with xz; any other kernel is copied as it is.
import lzma
import shutil
import sys

image, out = sys.argv[1], sys.argv[2]
data = open(image, 'rb').read()
at = data.find(b'\xfd7zXZ\x00')
if at >= 0:
    elf = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data[at:])
    if elf[:4] == b'\x7fELF':
        open(out, 'wb').write(elf)
        sys.exit(0)
shutil.copyfile(image, out)
