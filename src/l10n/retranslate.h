#pragma once
// A fixed text kept as it was shown then (a history record's method, source or error, written in
// the interface language of that moment), in the language of now: the text of the key whose text
// it is in any of the tables (or which is that key). Any other text (a device's name, a server's
// message) comes back as it is.

#include <string>
#include <string_view>

namespace kh {

std::string retranslate(std::string_view shown);

}  // namespace kh
