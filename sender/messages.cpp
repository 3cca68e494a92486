// SPDX-License-Identifier: GPL-2.0-or-later
#include "sender/messages.h"

// Each Japanese line is given in its readable form above its bytes.
const char msg_usage[] =
    //   use pulvane [option] -ffilename
    "  use pulvane [option] -ffilename\n"
    //     [filename]で指定したファイルを、キーにリダイレクトする。
    "    [filename]\x82\xc5\x8ew\x92\xe8\x82\xb5\x82\xbd\x83t\x83@\x83" "C\x83\x8b\x82\xf0\x81" "A\x83L\x81[\x82\xc9"
    "\x83\x8a\x83_\x83" "C\x83\x8c\x83N\x83g\x82\xb7\x82\xe9\x81" "B\n"
    //   use pulvane [option] -cascii_code(hex),ctrl_code(hex)
    "  use pulvane [option] -cascii_code(hex),ctrl_code(hex)\n"
    //     ascii_code : INKEY$(0)に対応するアスキーコードを１６進数で指定
    "    ascii_code : INKEY$(0)\x82\xc9\x91\xce\x89\x9e\x82\xb7\x82\xe9\x83" "A\x83X\x83L\x81[\x83R\x81[\x83h\x82\xf0"
    "\x82P\x82U\x90i\x90\x94\x82\xc5\x8ew\x92\xe8\n"
    //     ctrl_code  : INKEY$(2)に対応するattributeコードを１６進数で指定
    "    ctrl_code  : INKEY$(2)\x82\xc9\x91\xce\x89\x9e\x82\xb7\x82\xe9" "attribute\x83R\x81[\x83h\x82\xf0"
    "\x82P\x82U\x90i\x90\x94\x82\xc5\x8ew\x92\xe8\n"
    //   option:
    "  option:\n"
    //     -p[port],[lo],[hi]: パラレルポートのI/Oアドレス、LOWレベル時,Hレベル時の値
    "    -p[port],[lo],[hi]: \x83p\x83\x89\x83\x8c\x83\x8b\x83|\x81[\x83g\x82\xccI/O\x83" "A\x83h\x83\x8c\x83X\x81"
    "ALOW\x83\x8c\x83x\x83\x8b\x8e\x9e,H\x83\x8c\x83x\x83\x8b\x8e\x9e\x82\xcc\x92l\n";

// Each default and range quoted here is a copy typed by hand: the values live in settings_init and
// in the scan_decimal calls of sender/scan.cpp, so a change there has to be repeated here. For
// example, --pause's 1-10000 is take_pause's pair of limits, and its 100 is pause_ms in
// settings_init. The order PORT, IDLE, PULSE is the one take_port_value stores: -p378,1,0 gives
// port 0x378, level_hi 1 and level_lo 0. Backslashes are doubled for the C++ compiler, so the four
// in the --text entry print as the two that a user types for one backslash.
const char msg_long_options[] =
    "  The three options above, in English. The value follows the letter in the\n"
    "  same argument (-f prog.bas with a blank sends key 0 and skips the name),\n"
    "  numbers are hexadecimal, and / may stand for -:\n"
    "    -cKEY[,ATTR], --key=KEY[,ATTR] : send one key, code KEY with attribute\n"
    "                   ATTR (default BF: no modifier), as INKEY$(2) gives them\n"
    "    -fFILE, --file=FILE : send FILE as keys, one every 100 ms; -f- reads\n"
    "                   standard input\n"
    "    -pPORT[,IDLE[,PULSE]], --port=PORT[,IDLE[,PULSE]] : the port's data\n"
    "                   register (default 378) and the bytes of the idle (high)\n"
    "                   and pulse (low) levels (default 1 and 0); the text\n"
    "                   above names them in the other order\n"
    "  long options, each with its value after = or as the next argument:\n"
    "    --text=STRING : type STRING as a key file would be typed; \\n (or \\r)\n"
    "                   is RETURN and \\\\ a backslash\n"
    "    --trace=FILE : drive no port; record the line to FILE as a Value Change\n"
    "                   Dump (D0-D7, 1 us), for GTKWave, PulseView or sigrok-cli\n"
    "    --force-port : write by direct I/O even where /proc/ioports gives the\n"
    "                   address to a driver other than a parallel port's\n"
    "    --gpio=[CHIP:]LINE[,LINE...] : drive GPIO lines instead of a port:\n"
    "                   gpiochip0:17, 0:17, /dev/gpiochip0:17, a chip's label,\n"
    "                   or a line's name alone (GPIO17); line k carries bit k\n"
    "                   of the -p bytes, and -p's address selects nothing\n"
    "    --gpio-drive=open-drain|push-pull : open-drain (the default) only pulls\n"
    "                   the line low and lets the X1 pull it up to 5 V: right\n"
    "                   for a direct wire; push-pull needs a level shifter\n"
    "    --spi=DEV    : send on MOSI of the SPI device DEV (/dev/spidev0.0, or\n"
    "                   0.0): the controller clocks every frame at 100 kHz, so\n"
    "                   no edge can be late; instead of -p, --gpio or --trace\n"
    "    --spi-polarity=inverted|direct : MOSI through an open-drain inverter\n"
    "                   (the default: MOSI high pulls the line low), or a\n"
    "                   non-inverting open-drain buffer\n"
    "    --keyboard   : the keys typed at this terminal go to the X1 as they\n"
    "                   are typed (arrows, F1-F10, Home, Ins, Del, Ctrl+key,\n"
    "                   kana); Ctrl-] ends\n"
    "    --release    : after each key, the frame of the key going up\n"
    "    --quiet      : print a key's report line only when it is NG\n"
    "    --listen[=BIT] : print the keys that arrive, not send any: status\n"
    "                   bit BIT (3-7, default 6, ACK) of -p's port + 1, or the\n"
    "                   --gpio line as an input; until a signal, or\n"
    "    --listen-count=N : until N frames have arrived, 1-1000000\n"
    "    --replay=FILE[:WIRE] : with --listen, a Value Change Dump (a trace, or\n"
    "                   a logic analyser's: wire D0 unless named) as the input\n"
    "    --encoding=raw|utf-8 : send the key file's bytes (raw, the default),\n"
    "                   or its UTF-8 characters as X1 keys, kana folded to\n"
    "                   half-width; a UTF-8 file (at most 1 MiB) is checked\n"
    "                   whole before the first key\n"
    "    --check      : read the listing (-f or --text) as a run would, send\n"
    "                   nothing: every character with no X1 key by line and\n"
    "                   column, or the keys and the time they take to send\n"
    "    --pause=MS   : rest after every key, 1-10000 ms (default 100)\n"
    "    --line-pause=MS : and that much more after RETURN, 0-10000 ms\n"
    "                   (default 0)\n"
    "    --max-late=US : an edge later than this, 1-500 us (default 100),\n"
    "                   makes the frame NG\n"
    "    --help       : show this text\n"
    "    --version    : show the version\n"
    "  -p takes the port address, then the idle (high) byte, then the pulse (low)\n"
    "  byte: -p378,1,0 is the default. A parallel port known to the kernel is\n"
    "  reached through /dev/parportN (group lp); any other address needs root.\n"
    "  -f- reads the keys from standard input. On a terminal, standard error\n"
    "  shows the progress of a file.\n"
    "  --version also names the counter that times the edges.\n"
    "  examples:\n"
    "    pulvane --trace=key.vcd --key=41      one A into key.vcd, no port touched\n"
    "    pulvane --gpio=GPIO17 --encoding=utf-8 --file prog.bas\n"
    "  Exit status: 0 sent, 1 usage or no time-stamp counter, 2 a frame was late\n"
    "  (NG), 128+N ended by signal N, 255 file, output or port trouble, or a\n"
    "  bad option value.\n";

// rstsc命令を持たないこのＣＰＵでは使えません
const char msg_no_counter[] =
    "rstsc\x96\xbd\x97\xdf\x82\xf0\x8e\x9d\x82\xbd\x82\xc8\x82\xa2\x82\xb1\x82\xcc\x82" "b\x82o\x82t\x82\xc5\x82\xcd"
    "\x8eg\x82\xa6\x82\xdc\x82\xb9\x82\xf1\n";
