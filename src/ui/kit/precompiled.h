// The headers the views' sources include, compiled once for all the views' QML modules
// (cmake/KhTargets.cmake precompiles this file; kh_use_view_pch gives it to a module): the
// standard library and Qt's core, GUI, QML and Quick, which also serve the C++ that QML is
// compiled into. A source still includes what it uses, as if this file were not there (a build
// with -DKH_PCH=OFF shows what it forgot). Only public Qt headers that no source configures with
// macros of its own belong here.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <QtQml/qjsengine.h>
#include <QtQml/qjsprimitivevalue.h>
#include <QtQml/qjsvalue.h>
#include <QtQml/qqml.h>
#include <QtQml/qqmlcomponent.h>
#include <QtQml/qqmlcontext.h>
#include <QtQml/qqmlengine.h>
#include <QtQml/qqmlprivate.h>
#include <QtQuick/qquickitem.h>
#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
