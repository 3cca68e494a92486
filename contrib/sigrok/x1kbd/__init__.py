# SPDX-License-Identifier: GPL-2.0-or-later
##
## This file is part of pulvane.
##

'''
The keyboard line of the X1 computer carries each key as one frame of low
pulses on a line that idles high: a 1000 us low and a 700 us high header, a
250 us start pulse, then 16 bits, most significant first, each a high gap of
750 us (0) or 1750 us (1) followed by a 250 us low pulse. The 16 bits are the
attribute code (what INKEY$(2) returns) and the ASCII code (INKEY$(0)).

This decoder annotates the header, every bit, the two codes and the whole key,
and flags every segment whose width is outside the tolerance, with the width
it measured. Widths are taken from the samples at the capture's samplerate.
'''

from .pd import Decoder
