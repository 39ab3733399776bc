#pragma once

namespace veltar {
// The whole run of veltar; ends the process.
[[noreturn]] void VeltarMain();
}  // namespace veltar
