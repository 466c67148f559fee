/*
 * Answers the help and version switches with plain C output and tells the caller by the return
 * value whether to exit or go on.
 */
#include "app/info_switches.h"

#include <cstdio>
#include <cstring>

namespace kh {

namespace {

constexpr const char* kHelp =
    "Usage: kestreliahost [--toggle-recording | --help | --version]\n"
    "\n"
    "KestreliaHost turns speech into text and types it into the front window or an agent's\n"
    "terminal. With no option it starts in the tray, or brings the running one's window forward.\n"
    "\n"
    "  --toggle-recording  start or stop a dictation in the running KestreliaHost, then exit\n"
    "                      (bind this command to a key in the desktop's shortcut settings)\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n";

bool hasArgument(int argc, char** argv, const char* wanted) {
    // Starts at 1 because argv[0] holds the program's name.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], wanted) == 0) return true;
    return false;
}

}  // namespace

int answerInfoSwitches(int argc, char** argv) {
    if (hasArgument(argc, argv, "--help"))
        std::fputs(kHelp, stdout);
    else if (hasArgument(argc, argv, "--version"))
        std::printf("kestreliahost %s\n", KH_APP_VERSION);
    else
        return -1;
    // The text may still sit in the output buffer, so a failed write, for instance to a full disk,
    // can first show in this flush; it then gives status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace kh
