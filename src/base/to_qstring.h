#pragma once
// Text held as UTF-8 in a std::string (or any string view) as a QString: how the view models hand
// the texts of the core and of AppL10n::tr to QML.

#include <QString>

#include <string_view>

namespace kh {

inline QString toQString(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

}  // namespace kh
