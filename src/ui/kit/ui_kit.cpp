/*
 * Links the view plugins into the program and prepares a QML engine to load them, with their
 * import path, symbol images and accessible interfaces.
 */
#include "ui/kit/ui_kit.h"

#include <QQmlEngine>
#include <QQmlExtensionPlugin>

#include "ui/kit/accessibility.h"
#include "ui/kit/symbol_image_provider.h"

// The view modules are static libraries: their plugins are linked in here.
Q_IMPORT_QML_PLUGIN(Kh_KitPlugin)
Q_IMPORT_QML_PLUGIN(Kh_MainPlugin)
Q_IMPORT_QML_PLUGIN(Kh_OverlayPlugin)
Q_IMPORT_QML_PLUGIN(Kh_StatusPlugin)
Q_IMPORT_QML_PLUGIN(Kh_ScenesPlugin)
Q_IMPORT_QML_PLUGIN(Kh_TemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Kh_DevicePlugin)
Q_IMPORT_QML_PLUGIN(Kh_UsagePlugin)
Q_IMPORT_QML_PLUGIN(Kh_HistoryPlugin)
Q_IMPORT_QML_PLUGIN(Kh_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Kh_FirstRunPlugin)
Q_IMPORT_QML_PLUGIN(Kh_SettingsPagesPlugin)
Q_IMPORT_QML_PLUGIN(Kh_AssistPlugin)

namespace kh {

void installViewKit(QQmlEngine& engine) {
    // Needed before any view is loaded, so that its imports resolve from the resources.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // A repeated call on one engine keeps the provider it has; the engine owns the one added.
    if (!engine.imageProvider(QStringLiteral("symbol")))
        engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    installAccessibleKit();
}

}  // namespace kh
