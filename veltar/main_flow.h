// veltar from start to end: banner, job, summary and exit code.
#pragma once

namespace veltar {
// The whole run of veltar; ends the process.
[[noreturn]] void VeltarMain();
// The job the command line chose, once programming mode is entered: the
// memory job's write, read or verify, or the configuration write.
void RunJobInProgMode();
}  // namespace veltar
