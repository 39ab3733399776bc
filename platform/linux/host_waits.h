// The Linux side of waiting: what poll(2) watches in a wait (each open host
// line, standard input as the keyboard) and what it saw there. The shared
// interfaces say what a line or the keyboard does; how Linux waits for them
// is kept here, as the Windows host keeps its own waiter.
#pragma once

namespace platform {

// A host line, watched by every wait from its registration to its removal.
class PolledLine {
 public:
  // The descriptor to watch for bytes, or -1 for none now (closed, gone).
  virtual int ReadableFd() const = 0;
  // What poll(2) reported on that descriptor, when it reported anything.
  virtual void Polled(short revents) = 0;

 protected:
  ~PolledLine() = default;
};
void AddPolledLine(PolledLine* line);
void RemovePolledLine(PolledLine* line);

// Standard input as the keyboard: its descriptor when poll(2) should watch it.
int KeyboardDescriptorForPoll();
// Whether standard input has a byte to read. The blocking polls record what
// they saw, so an idle keyboard costs no system call of its own; unknown
// (at the start, after a byte was taken) asks poll(2).
bool KeyboardReadable();
void NoteKeyboardPolled(short revents);

}  // namespace platform
