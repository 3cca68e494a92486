// Requests to stop the run: Ctrl-C (SIGINT), SIGTERM and SIGHUP. They end the
// run between keys, never inside a frame, so the line is always left high.
#pragma once

// From now on the stop signals are noted instead of ending the process.
void interrupt_init(void);

// Returns the signal that asked the run to stop, or 0.
int interrupt_signal(void);
