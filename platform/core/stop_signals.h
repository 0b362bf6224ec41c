// Stop requests from outside: the signals a terminal, a desktop session or a
// job control tool sends to end a program (SIGINT, SIGTERM, SIGHUP,
// SIGUSR1/2, SIGALRM, SIGXCPU, ...; SIGQUIT is left alone, so that it still
// ends the program with a core dump). Once they are caught, any of them only
// records that a stop was asked for; long waits (a FIFO whose
// reader does not read, an encoder to finish) watch stopSignalFd() beside
// what they wait for, so that a stop ends them at once on whichever thread
// the signal landed.
#pragma once

namespace glimvex {

// Installs the handlers (idempotent) and forgets an earlier request. Call it
// while the process is still single-threaded: a slow open() of a FIFO on the
// main thread is then interrupted too (no SA_RESTART).
void catchStopSignals();

// The signal that asked for a stop, or 0.
int stopSignal();

// Readable once a stop has been asked for (poll() it for POLLIN); -1 before
// catchStopSignals().
int stopSignalFd();

}  // namespace glimvex
