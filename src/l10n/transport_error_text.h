#pragma once
// The one way a failed network request is worded for the user: a short phrase in the interface
// language for the kind of failure ("找不到服务器" / "server not found"), then the transport's own
// words in brackets as the technical detail. Callers put it after their own summary, so a failure
// reads as one text in one language: "无法拉取模型清单: 找不到服务器（Host x not found）".

#include <string>
#include <string_view>

#include "base/transport_failure.h"

namespace kh {

// The localised phrase for a kind of failure; for `httpStatus` it depends on the status class.
std::string transportFailurePhrase(TransportFailureKind kind, int httpStatus = 0);

// The phrase with the failure's detail after it (see withTechnicalDetail).
std::string transportErrorText(const TransportFailure& failure);

// `text` followed by `detail` in brackets as the interface language writes them ("…（detail）",
// "… (detail)"); `text` alone when the detail is empty or only repeats it.
std::string withTechnicalDetail(const std::string& text, std::string_view detail);

// A fixed summary followed by what went wrong ("summary：reason" / "summary: reason"), for the
// summaries that have no place of their own for a reason.
std::string withReason(const std::string& summary, const std::string& reason);

}  // namespace kh
