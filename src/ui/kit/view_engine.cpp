/*
 * Runs the caller's engine preparation, or adds only the bundled import path, then installs the
 * accessible kit either way.
 */
#include "ui/kit/view_engine.h"

#include <QQmlEngine>

#include "ui/kit/accessibility.h"

namespace kh {

void prepareViewEngine(QQmlEngine& engine, const EnginePreparation& prepare) {
    if (prepare)
        prepare(engine);
    else
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    installAccessibleKit();
}

}  // namespace kh
