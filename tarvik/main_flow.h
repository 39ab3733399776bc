// tarvik from start to end: banner, job, summary and exit code.
#pragma once

namespace tarvik {

// The whole run of tarvik; ends the process.
[[noreturn]] void TarvikMain();

}  // namespace tarvik
