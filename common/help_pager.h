// Pages a help file on the console, one page per key.
#pragma once

#include <string>

void ShowHelp(const std::string& databaseDir, const std::string& fileName);
