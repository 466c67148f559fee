/*
 * Fills placeholders in a single left-to-right pass.
 */
#include "l10n/l10n_format.h"

namespace kh::l10n {

std::string format(std::string_view tmpl, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(tmpl.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        // With the one argument "a", "%@/%@" becomes "a/%@": once the arguments run out, the mark
        // is copied like other text.
        if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] == '@' && next < args.size()) {
            out += args[next++];
            ++i;
            continue;
        }
        out += tmpl[i];
    }
    return out;
}

}  // namespace kh::l10n
