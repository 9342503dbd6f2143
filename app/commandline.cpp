/*
 * Looks through the arguments in order and returns the reply as a string instead of printing it,
 * so that the caller does the output and picks the exit status.
 */
#include "app/commandline.h"

#include <string_view>

namespace commandline {

namespace {

constexpr std::string_view kHelp =
    "Usage: kelvara [--help | --version]\n"
    "Logs what a Yaesu FT-847 hears while it scans.\n"
    "\n"
    "The program reads kelvara.ini from the folder it is started in; the file\n"
    "must exist. kelvara-launch prepares ~/Kelvara with one and starts the\n"
    "program there. Qt's own options (-platform, -style, ...) work as usual.\n"
    "\n"
    "  --help      print this help and exit\n"
    "  --version   print the version and exit\n";

} // namespace

std::optional<std::string> infoText(int argc, const char *const *argv, const std::string &version)
{
    // Index 0 is the program's name; with no further argument the loop is skipped.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // The whole argument must match, case included: "--help=x" is passed over.
        if (a == "--help")
            return std::string(kHelp);
        if (a == "--version")
            return "kelvara (Kelvara-847) " + version + '\n';
    }
    return std::nullopt;
}

} // namespace commandline
