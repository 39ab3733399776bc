#pragma once

namespace tarvik {

void ReadMemoryToHex();

}  // namespace tarvik
