/*
 * Copies parameters 1 to ParamCount() in order; without any, the vector is empty.
 */
#include "common/arguments.h"

#include "platform/process.h"

std::vector<std::string> CommandLineWords() {
  std::vector<std::string> words;
  for (int index = 1; index <= ParamCount(); ++index) words.push_back(ParamStr(index));
  return words;
}
