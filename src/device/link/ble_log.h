#pragma once
// The link's platform log: the Qt category "com.brightmoor.KestreliaHost.BLE" at info and error.

#include <QLoggingCategory>

#include <string>

namespace kh {

Q_DECLARE_LOGGING_CATEGORY(lcBle)

void bleInfo(const std::string& message);
void bleError(const std::string& message);

// printf-style "%.Nf" of a value, for the log texts that carry one.
std::string fixed(double value, int decimals);

}  // namespace kh
