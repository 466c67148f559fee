#include "l10n/l10n_format.h"

#include <QLocale>

namespace kh::l10n {

std::string format(std::string_view tmpl, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(tmpl.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] == '@' && next < args.size()) {
            out += args[next++];
            ++i;
            continue;
        }
        out += tmpl[i];
    }
    return out;
}

std::string toArg(double v) {
    // Numbers follow the system's locale, as the interface does elsewhere.
    return QLocale::system().toString(v, 'g', 15).toStdString();
}

}  // namespace kh::l10n
