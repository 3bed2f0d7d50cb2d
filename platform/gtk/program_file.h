// The program file that this process was started from.
#pragma once

#include <string>

namespace tarvik {

// The full path of the running program file with every "\\" written as "/",
// symbolic links resolved; empty when the system cannot tell it.
std::string ProgramFilePath();

}  // namespace tarvik
