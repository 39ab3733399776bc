// Internal wiring of the platform layer: the pieces below the public headers
// talk to each other through these functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial_line.h"

namespace platform {

// Poll points. Each lets due bytes arrive, delivers interrupts and, when it
// found nothing to do, counts as a moment of waiting.
enum class WaitKind {
  KeyPoll,    // a key test that found no key: wait until something may happen
  ClockRead,  // a read of the time of day inside a busy wait
};
void WaitALittle(WaitKind kind);

// The earliest time at which some line will have a byte, if any line knows.
bool NextLineEvent(uint64_t& atUs);
bool AnyHostLine();
bool AnyEmulatedLine();
// Lines with a descriptor for poll(2) to watch.
std::size_t WatchedLines(std::array<SerialLine*, 4>& lines);
// Gathered bytes leave before every wait for input.
void FlushLines();
// The far end of a port that the driver has open has gone: every wait on
// that port ends at once, as if ESC had been pressed.
bool OpenPortHungUp();
// Time of the last byte that crossed any line, to tell when the box is quiet.
uint64_t LastLineActivityUs();
void NoteLineActivity();
// Whether piped keys may be given to a reply wait now.
bool LineQuietForKeys();

// Virtual time: move the clock forward to atUs (never backward).
void AdvanceVirtualClock(uint64_t atUs);
void ReevaluateClockMode();

// Standard input as the keyboard: its descriptor when poll(2) should watch it.
int KeyboardDescriptorForPoll();
// Whether standard input has a byte to read. The blocking polls record what
// they saw, so an idle keyboard costs no system call of its own; unknown
// (at the start, after a byte was taken) asks poll(2).
bool KeyboardReadable();
void NoteKeyboardPolled(short revents);

// The program's name for stderr lines: the base name of argv[0].
std::string ProgramName();

// A signal arrived: end the run now (called at poll points).
void CheckPendingSignal();
// Readable when a signal has arrived: every blocking poll watches it, so a
// signal that comes just before the poll still wakes it.
int SignalDescriptor();
// True once the run is ending because of a signal: output is then written
// only as far as it goes without blocking.
bool EndingBySignal();

// The read file not yet complete (DosTextFile::CreateReplacing): removed on
// any way out of the run that leaves it so, so its target stays as it was.
void DiscardUnfinishedFile();
// What a run that ends now leaves of that file, for the signal's stderr
// line ("out.hex was not changed"); empty when no such file is open.
std::string UnfinishedFileNote();

// Puts back the ports, the terminal and the console on any way out.
void RestoreEverything();
void FlushConsole();
void RestoreTerminal();
void StartKeyboard();
// Standard input was replaced by a new pipe (the fuzz targets' keys of one
// input): forget the key and the end of input seen on the old one.
void ResetKeyboard();
void SuspendTerminal();
void ResumeTerminal();
void ShutdownLines();

}  // namespace platform
