#pragma once

namespace tarvik {

void WriteMemory();
void FlushPage();

}  // namespace tarvik
