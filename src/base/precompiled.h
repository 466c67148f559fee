// The headers most subsystem sources include, compiled once for all the subsystems' libraries
// (cmake/KhTargets.cmake precompiles this file and every kh_library target uses it, except one
// that opts out with NO_PCH): the standard library, Qt's core, QCoro's task and nlohmann-json,
// which kh_base carries to every library. A source still includes what it uses, as if this file
// were not there (a build with -DKH_PCH=OFF shows what it forgot).
// Only headers that no source configures with macros of its own belong here: none of Qt's other
// modules, whose headers change with the modules a library links (QT_GUI_LIB and the like).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>
