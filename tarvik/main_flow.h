#pragma once

// The whole run of tarvik; ends the process.
[[noreturn]] void TarvikMain();
