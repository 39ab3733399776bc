// The ways a run ends from outside (process.cpp and each host's
// host_process.cpp): a signal that came, and putting everything back.
#pragma once

namespace platform {

// A signal arrived: end the run now (called at poll points).
void CheckPendingSignal();
// Readable when a signal has arrived: every blocking poll watches it, so a
// signal that comes just before the poll still wakes it.
int SignalDescriptor();
// True once the run is ending because of a signal: output is then written
// only as far as it goes without blocking.
bool EndingBySignal();

// Puts back the ports, the terminal and the console on any way out.
void RestoreEverything();
// Ends the process with code (its low byte is the exit code) once everything
// is restored, without looking for a pending signal first as Halt does.
[[noreturn]] void EndProcess(int code);

}  // namespace platform
