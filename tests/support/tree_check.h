#pragma once
// The accessibility tree of an application as a screen reader relies on it (atspi_consistency.py):
// in every window, each object's parent lists it at the index it reports, every focusable control
// has a name, and a check box, toggle or password text has the states of its role. Orca drops an
// object whose parent and index disagree as a "zombie" and keeps its focus where it was.
//
//   const QStringList faults = test::treeFaults(desktop, "KestreliaHost");
//   EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "support/desktop_app.h"

namespace kh::test {

// One line per fault ("index\tcheck box\t开机自启\t-1 listed at 3"); empty when the tree is
// consistent; one line saying so when the application is not registered.
inline QStringList treeFaults(const DesktopSession& desktop, const QString& application) {
    const QString named = qEnvironmentVariable("KH_TEST_ATSPI_CONSISTENCY");
    int code = 0;
    const QString out = runTurning(
        QStringLiteral("/usr/bin/python3"),
        {named.isEmpty() ? QStringLiteral(KH_SOURCE_DIR "/tests/support/atspi_consistency.py") : named,
         application},
        desktop.environment(), &code, 120000);
    if (code == 2) return {application + QStringLiteral(" is not registered")};
    if (code != 0) return {QStringLiteral("the tree check failed (exit %1)").arg(code)};
    return out.split('\n', Qt::SkipEmptyParts);
}

}  // namespace kh::test
