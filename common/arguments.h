// The command line as a list of words, the program's name left out.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> CommandLineWords();
