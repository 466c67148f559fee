#pragma once
// Every call the stand-in receives, appended as one JSON object per line to the file named by
// KH_FUNASR_CALL_LOG (nothing is written when it is unset).

#include <nlohmann/json.hpp>

namespace standin {

void record(const nlohmann::json& call);

}  // namespace standin
