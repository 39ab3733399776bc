// Writing the image into the chip in pages, and the verification of the
// chip against the image.
#pragma once

namespace veltar {

// Writes every block, then verifies unless WOV was given.
void WriteChip();
void VerifyChip();

}  // namespace veltar
