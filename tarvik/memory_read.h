#pragma once

void ReadMemoryToHex();
