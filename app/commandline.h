// The two questions the program answers on its command line, before any
// window system is touched: --help and --version. Every other argument is
// left to Qt, as before.
#pragma once

#include <optional>
#include <string>

namespace commandline {

// The text to print when the arguments ask for help or the version (the
// first such argument decides), or nothing when the program starts as usual.
std::optional<std::string> infoText(int argc, const char *const *argv, const std::string &version);

} // namespace commandline
