#pragma once

// Turns the arguments into the job and reads the chip's entry of FEATURE.CFG.
void ParseCommandLine();
