// The headers nearly every test source includes, compiled once for all the test programs
// (cmake/KhTargets.cmake precompiles this file and every kh_test program uses it): GoogleTest, the
// standard library, Qt's core, QCoro's task and nlohmann-json. Only headers that no test source
// configures with macros of its own belong here: none of Qt's other modules, whose headers change
// with the modules a program links (QT_GUI_LIB and the like), which would make the compiler refuse
// the whole file. Qt's keywords (`signals`, `slots`, `emit`) are macros in every test source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <nlohmann/json.hpp>
