// Shared main for every test program: a QApplication (offscreen unless a display is set) so Qt
// timers, sockets, coroutines and widgets work; QCoro::waitFor runs a task to completion.
// Each test process gets its own HOME and XDG folders, so nothing touches the user's real files.

#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <QApplication>

#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto home = std::make_unique<kh::test::TempHome>();
    int rc = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    home.reset();
    return rc;
}
