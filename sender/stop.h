// SPDX-License-Identifier: GPL-2.0-or-later
// Requests to stop the run: every signal whose default action ends the
// process (Ctrl-C's SIGINT, SIGTERM, SIGHUP, Ctrl-\'s SIGQUIT, SIGPIPE when the
// reader of standard output has gone, SIGUSR1, SIGALRM, SIGXCPU and the rest),
// unless it was ignored when the run started, as under nohup. They end the
// run between keys, never inside a frame, so the line is always left high.
#pragma once

// From now on the stop signals are noted instead of ending the process. They
// end a blocked read or wait (no restart), so a stop is never held up.
void stop_init(void);

// Returns the signal that asked the run to stop, or 0.
int stop_signal(void);

// Once the run has cleaned up: ends the process by the signal that asked it to
// stop, with that signal's default action, so that a calling shell sees the
// death by it (a shell loop stops too). Returns if none did, or if the signal
// did not end the process.
void stop_reraise(void);
