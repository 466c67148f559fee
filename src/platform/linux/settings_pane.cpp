#include "platform/settings_pane.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <cstdlib>

namespace kh {

bool openSettingsPane(SettingsPane pane) {
    // GNOME Settings names its panels; other desktops have no common way to open one.
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (!desktop || !QString::fromUtf8(desktop).contains(QStringLiteral("GNOME"), Qt::CaseInsensitive))
        return false;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gnome-control-center"));
    if (program.isEmpty()) return false;
    QString panel;
    switch (pane) {
        case SettingsPane::accessibility:
            panel = QStringLiteral("universal-access");
            break;
    }
    return QProcess::startDetached(program, {panel});
}

}  // namespace kh
