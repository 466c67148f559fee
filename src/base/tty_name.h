#pragma once
// The name `ps` prints for a process's controlling terminal, from the tty_nr field of
// /proc/<pid>/stat (the encoded device number).

#include <cstdint>
#include <string>

namespace kh {

// "?" for none, "pts/N" for a pseudo-terminal, "ttyN" for a virtual console, else "major:minor".
std::string ttyName(std::uint64_t ttyNr);

}  // namespace kh
