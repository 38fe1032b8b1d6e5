#pragma once

#include <string>
#include <sys/types.h>

namespace kestrin::test {

// An X server of one test process's own (Xvfb on a free display number),
// optionally with a window manager (openbox, with no key bindings and with
// screen margins, so that the available area differs from the screen). Tests
// that place windows or grab keys use it so that they never meet the windows
// and grabs of tests running beside them on the shared display. Plain POSIX:
// it can be started before the Qt application exists.
class PrivateDisplay {
public:
    struct Options {
        bool windowManager = false;
        int width = 1280;
        int height = 800;
        // The window manager's reserved margins (top, right, bottom, left).
        int margins[4] = {30, 10, 40, 0};
    };

    explicit PrivateDisplay(const Options& options);
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool isRunning() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    // ":N"
    const std::string& name() const { return m_name; }

private:
    void fail(const std::string& why) { m_error = why; }
    bool waitForWindowManager(int timeoutMs);

    std::string m_name;
    std::string m_error;
    std::string m_configDir;
    pid_t m_server = -1;
    pid_t m_windowManager = -1;
};

// For a test executable whose Qt application must live on a private display:
// starts it before main() (a global object's constructor) and points DISPLAY
// and QT_QPA_PLATFORM (xcb) at it, so that the application made in main()
// connects there.
struct UsePrivateDisplayForApplication {
    explicit UsePrivateDisplayForApplication(const PrivateDisplay::Options& options);
    PrivateDisplay display;
};

} // namespace kestrin::test
