// Writing the chip's configuration fields: the OE and DCLK levels.
#pragma once

namespace veltar {

void WriteConfigBits();

}  // namespace veltar
