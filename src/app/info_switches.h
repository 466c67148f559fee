#pragma once
// "--help" and "--version": answered before anything starts (no Qt, no display, no instance lock),
// by the `kestreliahost` command and by the application program alike.

namespace kh {

// When an argument is exactly "--help" or "--version", prints the help or the version on standard
// output and returns the exit status (0, or 1 when standard output cannot be written); "--help"
// wins when both are given. Otherwise prints nothing and returns -1: the caller goes on.
int answerInfoSwitches(int argc, char** argv);

}  // namespace kh
