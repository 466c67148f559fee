// Shared main for every test program: a QApplication (offscreen unless a display is set) so Qt
// timers, sockets, coroutines and widgets work; QCoro::waitFor runs a task to completion.
// Each test process gets its own HOME and XDG folders, so nothing touches the user's real files.

#include "support/run_tests.h"
#include "support/temp_home.h"

#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto home = std::make_unique<kh::test::TempHome>();
    const int rc = kh::test::runAllTestsWithApplication(argc, argv);
    home.reset();
    return rc;
}
