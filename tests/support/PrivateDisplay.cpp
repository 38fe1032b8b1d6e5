/*
 * Starts Xvfb, learns its display number through a pipe, and on request starts openbox against
 * that display with a configuration written to a temporary folder. Each step in the constructor
 * depends on the one before, and the first failure records a message and returns, which is what
 * makes isRunning() false. The process ids and the folder are members, so the destructor can clean
 * up whatever a partly finished constructor left. A small wrapper then points this process's
 * environment at the new display.
 */
#include "support/PrivateDisplay.h"

#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrin::test {

namespace {

// Looks the program up in PATH and returns its process id, or -1 when it could not be started. The
// child gets this process's environment with the entries of `extraEnv` put in place of those of
// the same name.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        // The compared length includes the equals sign, so only whole names match: "DISPLAY=:5"
        // compares 8 characters, which drops "DISPLAY=:0" but keeps "DISPLAY_X=1".
        for (const auto& x : extraEnv)
            replaced = replaced || std::strncmp(*e, x.c_str(), x.find('=') + 1) == 0;
        if (!replaced)
            envStrings.emplace_back(*e);
    }
    envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
    // Pointers are taken only once envStrings is complete, because growing that vector would move
    // the strings and leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Quiet children: their chatter is not the test's.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Ends and reaps a child: SIGTERM first, then SIGKILL after about 2 seconds (200 waits of 10 ms).
// Setting `pid` to -1 makes a second call do nothing.
void stop(pid_t& pid)
{
    // The guard matters beyond skipping work: kill() with 0 or -1 would signal a whole process
    // group or every process it may reach.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    pid = -1;
}

} // namespace

PrivateDisplay::PrivateDisplay(const Options& options)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        fail("no pipe");
        return;
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // Xvfb writes the display number it found free into the pipe once it
    // accepts connections.
    m_server = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                      std::to_string(options.width) + "x" + std::to_string(options.height) + "x24", "-nolisten",
                      "tcp", "-noreset"},
                     {});
    ::close(fds[1]);
    if (m_server <= 0) {
        ::close(fds[0]);
        fail("Xvfb could not be started");
        return;
    }
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The number can arrive in pieces, so reading goes on until the newline that ends it. This
    // process has closed its write end, so if Xvfb exits early read() returns 0 and the loop stops
    // without using up the 15 seconds.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (::poll(&pfd, 1, 100) > 0) {
            char buffer[16];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, size_t(n));
        }
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        fail("Xvfb did not report its display");
        stop(m_server);
        return;
    }
    // "7\n" from the pipe becomes ":7".
    m_name = ":" + number.substr(0, number.find('\n'));

    if (!options.windowManager)
        return;
    char dirTemplate[] = "/tmp/kestrin-wm-XXXXXX";
    if (!::mkdtemp(dirTemplate)) {
        fail("no folder for the window manager");
        return;
    }
    // Stored before anything else can fail, so that the destructor removes the folder on every
    // later path.
    m_configDir = dirTemplate;
    const std::string rc = m_configDir + "/rc.xml";
    {
        // The enclosing block closes the stream, so the whole file is on disk before openbox is
        // started to read it.
        std::ofstream out(rc);
        // No key bindings (openbox's own would take Alt+Space), a click
        // focuses a window as on most desktops, margins that make the
        // available area smaller than the screen.
        out << "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
            << "<desktops><number>2</number></desktops>"
            << "<margins><top>" << options.margins[0] << "</top><right>" << options.margins[1] << "</right><bottom>"
            << options.margins[2] << "</bottom><left>" << options.margins[3] << "</left></margins>"
            << "<focus><focusNew>no</focusNew></focus>"
            << "<keyboard></keyboard><mouse><context name=\"Client\"><mousebind button=\"Left\" action=\"Press\">"
            << "<action name=\"Focus\"/><action name=\"Raise\"/></mousebind></context></mouse></openbox_config>\n";
    }
    // The XDG folders point into the temporary folder too, which keeps the user's own openbox
    // files out of the run.
    m_windowManager = spawn({"openbox", "--sm-disable", "--config-file", rc},
                            {"DISPLAY=" + m_name, "XDG_CONFIG_HOME=" + m_configDir, "XDG_CACHE_HOME=" + m_configDir,
                             "XDG_DATA_HOME=" + m_configDir});
    if (m_windowManager <= 0) {
        fail("openbox could not be started");
        return;
    }
    // A timeout only records the error; both processes keep running until the destructor stops
    // them.
    if (!waitForWindowManager(15000))
        fail("openbox did not come up");
}

// Polls the root window over a short-lived connection until the window manager has published its
// properties, and returns false if that takes longer than `timeoutMs`.
bool PrivateDisplay::waitForWindowManager(int timeoutMs)
{
    xcb_connection_t* c = xcb_connect(m_name.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // The 0 asks the server to create a missing atom, so the ids are valid even when openbox has
    // not yet used these names.
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    };
    const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t workarea = atom("_NET_WORKAREA");
    auto has = [&](xcb_atom_t property) {
        xcb_get_property_reply_t* r
            = xcb_get_property_reply(c, xcb_get_property(c, 0, root, property, XCB_ATOM_ANY, 0, 16), nullptr);
        const bool present = r && r->value_len > 0;
        free(r);
        return present;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ready = false;
    // Both properties must have a value: a test that reads the work area needs the margins already
    // applied, not just a window manager present.
    while (!(ready = has(check) && has(workarea)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    xcb_disconnect(c);
    return ready;
}

PrivateDisplay::~PrivateDisplay()
{
    // The window manager is a client of the server, so it goes first, and its folder is removed
    // only after it has ended.
    stop(m_windowManager);
    stop(m_server);
    if (!m_configDir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_configDir, ignored);
    }
}

UsePrivateDisplayForApplication::UsePrivateDisplayForApplication(const PrivateDisplay::Options& options)
    : display(options)
{
    // The platform set here survives the test main(), which falls back to "offscreen" only when
    // the variable is empty. On failure both variables stay as they were.
    if (display.isRunning()) {
        ::setenv("DISPLAY", display.name().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
        std::fprintf(stderr, "private display: %s\n", display.error().c_str());
    }
}

} // namespace kestrin::test
