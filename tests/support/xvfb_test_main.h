#pragma once
// The main() of a test program that works on a private X server: a private HOME for the whole
// run, an Xvfb display of its own (not when only listing the tests, nor when Xvfb is missing)
// with Qt on it, and Qt offscreen without one.
//
//   kh::test::XvfbDisplay* gDisplay = nullptr;  // tests skip when null, fail when !ok()
//   int main(int argc, char** argv) { return kh::test::runTestsOnPrivateDisplay(argc, argv, gDisplay); }

#include "support/run_tests.h"
#include "support/temp_home.h"
#include "support/xvfb_display.h"

#include <cstdlib>
#include <memory>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#endif

namespace kh::test {

// Mesa unloads its GL driver when Qt closes the X connection, yet what Qt Quick keeps until exit
// (tests/lsan.supp) still holds blocks the driver allocated; LeakSanitizer then finds them in
// memory no module owns and can name no library to suppress. In the sanitiser build the driver
// stays loaded, so those reports name it.
inline void keepGlDriverLoaded() {
#if defined(__SANITIZE_ADDRESS__)
    static_cast<void>(
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE));
#endif
}

// Points `display` at the server for the tests (also one that failed to start, so that they can
// report its error) and back to null before the server stops.
inline int runTestsOnPrivateDisplay(int argc, char** argv, XvfbDisplay*& display) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0) listing = true;
    auto home = std::make_unique<TempHome>();
    std::unique_ptr<XvfbDisplay> server;
    if (!listing && XvfbDisplay::installed()) {
        server = std::make_unique<XvfbDisplay>();
        if (server->ok()) {
            ::setenv("DISPLAY", server->display().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            keepGlDriverLoaded();
        }
        display = server.get();
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    const int rc = kh::test::runAllTestsWithApplication(argc, argv);
    display = nullptr;
    server.reset();
    home.reset();
    return rc;
}

}  // namespace kh::test
