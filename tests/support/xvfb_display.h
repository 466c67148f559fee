#pragma once
// A private X server for one test: Xvfb on a display number it picks itself (free at start), with
// openbox as window manager, ready when the constructor returns. Both stop at destruction.
//
//   kh::test::XvfbDisplay x;
//   if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
//   ASSERT_TRUE(x.ok()) << x.error();
//   runSomething({"DISPLAY=" + x.display()});

#include <sys/types.h>
#include <string>

namespace kh::test {

class XvfbDisplay {
public:
    struct Options {
        bool windowManager = true;           // start openbox and wait until it manages the screen
        std::string screen = "1280x800x24";  // WxHxDepth of screen 0
        int startTimeoutMs = 15000;          // for the server and for the window manager each
    };

    XvfbDisplay();
    explicit XvfbDisplay(Options options);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Xvfb (and openbox) are on this machine.
    static bool installed();

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The DISPLAY value, e.g. ":57".
    const std::string& display() const { return display_; }
    int number() const { return number_; }
    pid_t serverPid() const { return server_; }

private:
    bool startServer(const Options& options);
    bool startWindowManager(const Options& options);
    void stop();

    std::string display_;
    std::string error_;
    int number_ = -1;
    pid_t server_ = -1;
    pid_t windowManager_ = -1;
};

// Sets DISPLAY for this process while alive; restores the old value after.
class ScopedDisplayEnv {
public:
    explicit ScopedDisplayEnv(const std::string& display);
    ~ScopedDisplayEnv();
    ScopedDisplayEnv(const ScopedDisplayEnv&) = delete;
    ScopedDisplayEnv& operator=(const ScopedDisplayEnv&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

}  // namespace kh::test
