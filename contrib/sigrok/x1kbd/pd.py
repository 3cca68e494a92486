# SPDX-License-Identifier: GPL-2.0-or-later
##
## This file is part of pulvane.
##

import sigrokdecode as srd

class SamplerateError(Exception):
    pass

# Ann classes, in the order of the annotations tuple below.
HEADER_LOW, HEADER_HIGH, START, BIT, CTRL, ASCII, KEY, ERROR, GAME = range(9)

# The two frames, told apart by their header low: a key frame, and the
# X1turbo keyboard's game frame (its switch at B), whose 24 bits are game
# keys held, the first on the line first.
KEY_FRAME = {'header_low': 1000, 'header_high': 700, 'gaps': (750, 1750), 'bits': 16}
GAME_FRAME = {'header_low': 400, 'header_high': 200, 'gaps': (250, 750), 'bits': 24}
GAME_KEYS = ('Q', 'W', 'E', 'A', 'D', 'Z', 'X', 'C', 'T7', 'T4', 'T1', 'T8',
             'T2', 'T9', 'T6', 'T3', 'ESC', '1', 'T-', 'T+', 'T*', 'TAB', 'SPACE', 'RETURN')

# The longest idle level inside a key frame: the gap before a 1 bit (a game
# frame's is 750 us). Any idle level longer than that (with the tolerance)
# ends a frame, and the falling
# edge after it starts the next; so does the first falling edge of a capture
# that starts idle. A release frame follows its key's frame after 2 ms.
LONGEST_GAP_US = 1750

class Decoder(srd.Decoder):
    api_version = 3
    id = 'x1kbd'
    name = 'X1 keyboard'
    longname = 'X1 keyboard line'
    desc = 'Pulse code of the X1 computer keyboard line.'
    license = 'gplv2+'
    inputs = ['logic']
    outputs = []
    tags = ['Retro computing']
    channels = (
        {'id': 'data', 'name': 'DATA', 'desc': 'Keyboard line'},
    )
    options = (
        {'id': 'tolerance', 'desc': 'Tolerance of each width (us)', 'default': 100},
        {'id': 'polarity', 'desc': 'Line polarity', 'default': 'idle-high',
            'values': ('idle-high', 'idle-low')},
    )
    annotations = (
        ('header-low', 'Header low'),
        ('header-high', 'Header high'),
        ('start', 'Start pulse'),
        ('bit', 'Bit'),
        ('ctrl', 'Attribute code'),
        ('ascii', 'ASCII code'),
        ('key', 'Key'),
        ('error', 'Width out of tolerance'),
        ('game', 'Game keys'),
    )
    annotation_rows = (
        ('segments', 'Segments', (HEADER_LOW, HEADER_HIGH, START, BIT)),
        ('codes', 'Codes', (CTRL, ASCII, KEY, GAME)),
        ('errors', 'Errors', (ERROR,)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.samplerate = None

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)

    def us(self, samples):
        return samples * 1000000.0 / self.samplerate

    def near(self, width, want):
        return abs(width - want) <= self.options['tolerance']

    def edge(self):
        '''Waits for the next edge; returns its sample number and the new level.'''
        pins = self.wait({0: 'e'})
        return self.samplenum, pins[0]

    def segment(self, start, end, want, what):
        '''Checks one width; flags it and returns False when out of tolerance.'''
        width = self.us(end - start)
        if self.near(width, want):
            return True
        self.put(start, end, self.out_ann, [ERROR, [
            '%s %.0f us, want %d +/- %d us' % (what, width, want, self.options['tolerance']),
            '%s %.0f us' % (what, width), 'E']])
        return False

    def ends_frame(self, width):
        longest = getattr(self, 'longest_gap', LONGEST_GAP_US)
        return width > longest + self.options['tolerance']

    def cut(self, t, s, what):
        '''An idle level too long for a frame: the frame was cut short.'''
        self.put(t, s, self.out_ann, [ERROR, [
            'frame cut short: %s %.0f us' % (what, self.us(s - t)), 'cut short', 'E']])
        return s

    def frame(self, t0):
        '''Decodes one frame whose first low began at t0. Returns the falling
        edge of the next frame where an idle level ended this one too soon,
        else None.'''
        self.complete = False
        self.longest_gap = LONGEST_GAP_US
        s, _ = self.edge()
        width = self.us(s - t0)
        f = GAME_FRAME if self.near(width, GAME_FRAME['header_low']) else KEY_FRAME
        if not self.segment(t0, s, f['header_low'], 'header low'):
            return
        self.longest_gap = f['gaps'][1]
        self.put(t0, s, self.out_ann, [HEADER_LOW, ['Header low', 'HL', 'L']])
        t, (s, _) = s, self.edge()
        if self.ends_frame(self.us(s - t)):
            return self.cut(t, s, 'header high')
        if not self.segment(t, s, f['header_high'], 'header high'):
            return
        self.put(t, s, self.out_ann, [HEADER_HIGH, ['Header high', 'HH', 'H']])
        t, (s, _) = s, self.edge()
        if not self.segment(t, s, 250, 'start pulse'):
            return
        self.put(t, s, self.out_ann, [START, ['Start pulse', 'Start', 'S']])

        zero, one = f['gaps']
        word, t, ctrl_start, ctrl_end = 0, s, s, s
        for bit in range(f['bits'] - 1, -1, -1):
            s, _ = self.edge()
            width = self.us(s - t)
            if self.ends_frame(width):
                return self.cut(t, s, 'bit %d gap' % bit)
            if self.near(width, one):
                b = 1
            elif self.near(width, zero):
                b = 0
            else:
                tol = self.options['tolerance']
                self.put(t, s, self.out_ann, [ERROR, [
                    'bit %d gap %.0f us, want %d or %d +/- %d us' % (bit, width, zero, one, tol),
                    'bit %d gap %.0f us' % (bit, width), 'E']])
                return
            self.put(t, s, self.out_ann, [BIT, ['Bit %d: %d' % (bit, b), '%d' % b]])
            t, (s, _) = s, self.edge()
            if not self.segment(t, s, 250, 'pulse after bit %d' % bit):
                return
            word = word << 1 | b
            t = s
            if bit == 8:
                ctrl_end = s

        self.complete = True
        if f is GAME_FRAME:
            keys = [GAME_KEYS[23 - bit] for bit in range(23, -1, -1) if word >> bit & 1]
            self.put(t0, t, self.out_ann, [GAME, ['GAME BITS=0x%06X [%s]' % (word, ' '.join(keys)),
                                                  '0x%06X' % word]])
            return
        ctrl, ascii = word >> 8, word & 0xFF
        self.put(ctrl_start, ctrl_end, self.out_ann, [CTRL, ['Attribute 0x%02X' % ctrl, '0x%02X' % ctrl]])
        self.put(ctrl_end, t, self.out_ann, [ASCII, ['ASCII 0x%02X' % ascii, '0x%02X' % ascii]])
        text = 'CTRL=0x%02X ASCII=0x%02X' % (ctrl, ascii)
        if 0x20 <= ascii < 0x7F:
            text += " '%c'" % ascii
        self.put(t0, t, self.out_ann, [KEY, [text, '0x%02X%02X' % (ctrl, ascii)]])

    def decode(self):
        if not self.samplerate:
            raise SamplerateError('Cannot decode without samplerate.')
        idle = 1 if self.options['polarity'] == 'idle-high' else 0
        # A capture that a logic analyser triggered on the first falling edge
        # starts high a few us before the frame: its start counts as idle.
        # One that starts low has cut into a level whose start it never saw.
        pins = self.wait({'skip': 0})
        starts_idle = pins[0] == idle
        idle_since = None if starts_idle else 0
        while True:
            s, level = self.edge()
            if level == idle:
                if not starts_idle and idle_since == 0:
                    self.put(0, s, self.out_ann, [ERROR, [
                        'capture begins low: the level it cut into is not decoded',
                        'begins low', 'E']])
                idle_since = s
            elif idle_since is None or self.ends_frame(self.us(s - idle_since)):
                start = self.frame(s)
                while start is not None:
                    start = self.frame(start)
                # After a whole frame the next falling edge starts a frame,
                # however soon; after a damaged one, only a falling edge
                # after a long idle level does.
                if self.complete:
                    idle_since = None
                    continue
                # frame() ends on an edge of either level; the next edge to
                # idle marks where the idle time is counted from.
                idle_since = self.samplenum
