/*
 * Words a failed request by choosing a translated phrase for the kind of failure and adding the
 * transport's own words when they say something more. transportErrorText runs the whole path:
 * transportFailurePhrase picks the phrase, splitting HTTP failures further by status code, and
 * withTechnicalDetail joins the two. The joining patterns go through AppL10n::tr like the phrases,
 * so brackets and colons can follow the interface language.
 */
#include "l10n/transport_error_text.h"

#include <algorithm>
#include <cctype>

#include "l10n/app_l10n.h"

namespace kh {

namespace {

// The result is a view into the caller's bytes. The cast is needed because std::isspace is
// undefined for negative values, which UTF-8 bytes from 0x80 up become where char is signed.
std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string httpStatusPhrase(int status) {
    if (status == 401 || status == 403 || status == 407) return AppL10n::tr("服务器拒绝访问");
    if (status == 404 || status == 410) return AppL10n::tr("服务器上没有该内容");
    if (status == 429) return AppL10n::tr("请求过于频繁");
    if (status >= 500 && status <= 599) return AppL10n::tr("服务器出错");
    return AppL10n::tr("服务器的回答异常");
}

}  // namespace

std::string transportFailurePhrase(TransportFailureKind kind, int httpStatus) {
    using K = TransportFailureKind;
    switch (kind) {
        case K::hostNotFound:
            return AppL10n::tr("找不到服务器");
        case K::connectionRefused:
            return AppL10n::tr("服务器拒绝连接");
        case K::connectionLost:
            return AppL10n::tr("连接中断");
        case K::timedOut:
            return AppL10n::tr("请求超时");
        case K::tls:
            return AppL10n::tr("无法建立安全连接");
        case K::httpStatus:
            return httpStatusPhrase(httpStatus);
        case K::tooLarge:
            return AppL10n::tr("服务器返回的数据过大");
        case K::cancelled:
            return AppL10n::tr("已取消");
        case K::invalidAddress:
            return AppL10n::tr("地址无效");
        case K::localFile:
            return AppL10n::tr("无法写入下载的文件");
        case K::other:
            break;
    }
    // Reached by `other`. Without a default label, compilers can warn when a new kind is left out
    // of the switch.
    return AppL10n::tr("网络错误");
}

std::string transportErrorText(const TransportFailure& failure) {
    std::string_view detail = failure.detail;
    // Stays in function scope because `detail` is only a view and may point into it until the
    // result is built. A blank detail with status 503 thus shows "HTTP 503" in the brackets.
    const std::string status = "HTTP " + std::to_string(failure.httpStatus);
    if (failure.kind == TransportFailureKind::httpStatus && trimmed(detail).empty()) detail = status;
    return withTechnicalDetail(transportFailurePhrase(failure.kind, failure.httpStatus), detail);
}

std::string withTechnicalDetail(const std::string& text, std::string_view detail) {
    detail = trimmed(detail);
    if (detail.empty() || sameIgnoringAsciiCase(detail, text)) return text;
    return AppL10n::tr("%@（%@）", text, detail);
}

std::string withReason(const std::string& summary, const std::string& reason) {
    if (reason.empty()) return summary;
    return AppL10n::tr("%@：%@", summary, reason);
}

}  // namespace kh
