// Reading the whole chip into an Intel HEX file.
#pragma once

namespace veltar {

// Reads MemorySize bytes from 0 into HexFileName (READ_C.HEX in the
// database directory when no name was given).
void ReadChipToHex();

}  // namespace veltar
