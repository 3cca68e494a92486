#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
# Presses the arm64 test VM's power button twice, half a second apart,
# through QEMU's monitor (QMP), once the guest's console asks for it.
# usage: press_button.py QMP_SOCKET CONSOLE_FILE
import json
import socket
import sys
import time

sock_path, console = sys.argv[1], sys.argv[2]
deadline = time.time() + 280


def asked():
    try:
        with open(console, errors='replace') as f:
            return '@@ press the button' in f.read()
    except OSError:
        return False


while not asked():
    if time.time() > deadline:
        sys.exit(0)
    time.sleep(0.1)

s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sock_path)
f = s.makefile('rw')
f.readline()  # the greeting


def command(name):
    f.write(json.dumps({'execute': name}) + '\n')
    f.flush()
    while True:
        reply = json.loads(f.readline())
        if 'return' in reply or 'error' in reply:
            return reply


command('qmp_capabilities')
for _ in range(2):
    command('system_powerdown')
    time.sleep(0.5)
