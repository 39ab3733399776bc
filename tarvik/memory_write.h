#pragma once

void WriteMemory();
void FlushPage();
