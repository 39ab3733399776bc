#pragma once

namespace tarvik {

// The whole run of tarvik; ends the process.
[[noreturn]] void TarvikMain();

}  // namespace tarvik
