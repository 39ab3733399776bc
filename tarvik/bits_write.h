// The lock and fuse bytes that the command line built, written to the chip in
// the form its fuse class, its program word width and the programmer need.
#pragma once

namespace tarvik {

void WriteLockBits();
void WriteFuseBits();

}  // namespace tarvik
