#pragma once
// Filling the "%@" placeholders of a localised text. Arguments are substituted in order in one
// pass over the template, so a "%" or "%@" inside an argument is copied as it is and never
// expanded again. Translated text is never handed to printf.

#include <QString>

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kh::l10n {

// Replaces the n-th "%@" with args[n]. A placeholder without an argument stays as "%@"; extra
// arguments are ignored. Any other "%" is copied unchanged.
std::string format(std::string_view tmpl, const std::vector<std::string>& args);

inline std::string toArg(std::string_view s) {
    return std::string(s);
}
inline std::string toArg(const std::string& s) {
    return s;
}
inline std::string toArg(const char* s) {
    return s ? std::string(s) : std::string();
}
inline std::string toArg(const QString& s) {
    return s.toStdString();
}
template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) std::string
    toArg(T v) {
    return std::to_string(v);
}

template <typename... Args>
std::string format(std::string_view tmpl, const Args&... args) {
    return format(tmpl, std::vector<std::string>{toArg(args)...});
}

}  // namespace kh::l10n
