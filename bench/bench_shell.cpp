// The application shell at start and at rest, run on an X server with a
// session bus (xvfb-run dbus-run-session -- bench/bench_shell):
// - the real `kestrin` binary, from exec until its icon is registered with the
//   tray and its hold-to-talk key is grabbed on the X server, models unloaded
//   (target: under 300 ms);
// - the same binary's resident memory after a minute at rest (target: under
//   80 MB) and how often its threads woke up in that minute;
// - in this process, the whole application (model, panel, hotkey, tray) left
//   alone for a minute with every timer event counted: none may fire more
//   than once a minute.
// The tray is a StatusNotifier watcher played by this program in a child
// process (`bench_shell --tray-watcher`), so that the icon really registers.
// KESTRIN_EXECUTABLE names the binary (default: the build's src/app/kestrin);
// KESTRIN_BENCH_IDLE_SECONDS shortens the minute for a trial run.
#include "BenchSupport.h"

#include "app/services/HotkeyManager.h"
#include "app/shell/KestrinApp.h"
#include "app/shell/MenuBarExtra.h"
#include "foundation/Settings.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTimerEvent>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

using namespace kestrin;
using Steady = std::chrono::steady_clock;

namespace {

// --- The tray: a StatusNotifier watcher with a host ---------------------------

class TrayWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }

public slots:
    void RegisterStatusNotifierItem(const QString& service)
    {
        // steady_clock is CLOCK_MONOTONIC: the parent compares it with its own.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count();
        m_items << service;
        std::printf("item %lld %s\n", static_cast<long long>(ns), qPrintable(service));
        std::fflush(stdout);
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};

int runTrayWatcher(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TrayWatcher watcher;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                | QDBusConnection::ExportAllProperties)
        || !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::printf("failed %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

// The watcher process as the benchmarks see it: the moments items registered.
class Tray {
public:
    bool start(QString* error)
    {
        m_process.setProgram(QCoreApplication::applicationFilePath());
        m_process.setArguments({QStringLiteral("--tray-watcher")});
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { read(); });
        m_process.start();
        if (!waitFor([this] { return m_ready || m_process.state() == QProcess::NotRunning; }, 5000) || !m_ready) {
            *error = QStringLiteral("the tray watcher did not start: ") + m_failure
                     + QString::fromLocal8Bit(m_process.readAllStandardError());
            return false;
        }
        return true;
    }
    ~Tray()
    {
        m_process.terminate();
        m_process.waitForFinished(3000);
    }
    int registrations() const { return m_registered.size(); }
    Steady::time_point registeredAt(int index) const { return m_registered.at(index); }

    // Runs the event loop until `condition` holds, looking at least every
    // 10 ms; false after `timeoutMs`.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        QTimer tick;
        tick.start(10);
        while (!condition()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }
    // Runs the event loop for `ms` with nothing of its own waking it but the
    // one deadline (named, so that the timer count can leave it out).
    static void restFor(int ms)
    {
        QEventLoop loop;
        QTimer deadline;
        deadline.setObjectName(QStringLiteral("benchDeadline"));
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(ms);
        loop.exec();
    }

private:
    void read()
    {
        while (m_process.canReadLine()) {
            const QList<QByteArray> words = m_process.readLine().trimmed().split(' ');
            if (words.value(0) == "ready")
                m_ready = true;
            else if (words.value(0) == "failed")
                m_failure = QString::fromUtf8(words.mid(1).join(' '));
            else if (words.value(0) == "item")
                m_registered << Steady::time_point(std::chrono::nanoseconds(words.value(1).toLongLong()));
        }
    }

    QProcess m_process;
    bool m_ready = false;
    QString m_failure;
    QList<Steady::time_point> m_registered;
};

Tray* g_tray = nullptr;

// --- The hotkey as the X server sees it ---------------------------------------

// Whether another client holds a passive grab of Alt+Space on the root
// window: our own trial grab of it is refused.
std::optional<bool> altSpaceGrabbedElsewhere()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return std::nullopt;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const std::optional<quint32> keycode = HotkeyManager::xKeycode(HotkeyManager::defaultKeyCode);
    if (!keycode) {
        xcb_disconnect(c);
        return std::nullopt;
    }
    const xcb_void_cookie_t cookie = xcb_grab_key_checked(c, 1, root, XCB_MOD_MASK_1, static_cast<xcb_keycode_t>(*keycode),
                                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    const bool refused = error && error->error_code == XCB_ACCESS;
    free(error);
    if (!refused)
        xcb_ungrab_key(c, static_cast<xcb_keycode_t>(*keycode), root, XCB_MOD_MASK_1);
    xcb_flush(c);
    xcb_disconnect(c);
    return refused;
}

// --- The real binary -----------------------------------------------------------

QString kestrinExecutable()
{
    const QString given = qEnvironmentVariable("KESTRIN_EXECUTABLE");
    if (!given.isEmpty())
        return given;
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../src/app/kestrin"));
}

int idleSeconds()
{
    bool ok = false;
    const int s = qEnvironmentVariableIntValue("KESTRIN_BENCH_IDLE_SECONDS", &ok);
    return ok && s > 0 ? s : 60;
}

// A user who has finished the walkthrough and answered every permission:
// nothing asks anything at start.
void writeReturningUserSettings(const QString& configHome)
{
    Settings settings(configHome + QStringLiteral("/Kestrin/settings.json"));
    settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
    for (const char* permission : {"microphone", "speechRecognition", "calendarEvents", "reminders", "notifications"})
        settings.setValue(QStringLiteral("permissions/") + QLatin1String(permission), QStringLiteral("granted"));
    settings.sync();
}

// One run of `kestrin` in folders of its own.
class KestrinProcess {
public:
    KestrinProcess()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
            const QString dir = m_home.filePath(QString::fromLatin1(name));
            QDir().mkpath(dir);
            env.insert(QString::fromLatin1(name), dir);
        }
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        writeReturningUserSettings(env.value(QStringLiteral("XDG_CONFIG_HOME")));
        m_process.setProcessEnvironment(env);
        m_process.setProgram(kestrinExecutable());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~KestrinProcess() { stop(); }

    Steady::time_point start()
    {
        const auto t0 = Steady::now();
        m_process.start();
        return t0;
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    QString output() { return QString::fromLocal8Bit(m_process.readAll()); }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

private:
    QTemporaryDir m_home;
    QProcess m_process;
};

// A figure of a process from /proc/<pid>/status, in its own unit.
long procStatus(qint64 pid, const char* field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// How often each thread of the process was switched in again since it
// started, by thread id.
QHash<QString, long> contextSwitches(qint64 pid)
{
    QHash<QString, long> switches;
    const QStringList tasks = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile f(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(task));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        long total = 0;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLong();
        switches.insert(task, total);
    }
    return switches;
}

// Wake-ups between two samples: the growth of the threads seen in both, all
// of a thread that started in between, and one for each thread that ended
// (an idle pool thread expiring wakes once to go).
struct Wakeups {
    long count = 0;
    int threadsEnded = 0;
};
Wakeups wakeupsBetween(const QHash<QString, long>& before, const QHash<QString, long>& after)
{
    Wakeups w;
    for (auto it = after.begin(); it != after.end(); ++it)
        w.count += it.value() - before.value(it.key(), 0);
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!after.contains(it.key())) {
            ++w.count;
            ++w.threadsEnded;
        }
    }
    return w;
}

bool haveDisplayAndBus(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !QDBusConnection::sessionBus().isConnected() || !g_tray) {
        state.SkipWithError("needs an X server, a session bus and the tray watcher: run under "
                            "xvfb-run dbus-run-session");
        return false;
    }
    if (!QFile::exists(kestrinExecutable())) {
        state.SkipWithError(qPrintable(QStringLiteral("no kestrin binary at ") + kestrinExecutable()));
        return false;
    }
    return true;
}

// Runs kestrin until its icon is in the tray; the time from exec to then.
std::optional<double> startUntilInTray(KestrinProcess& kestrin, benchmark::State& state)
{
    const int before = g_tray->registrations();
    const auto t0 = kestrin.start();
    if (!Tray::waitFor([&] { return g_tray->registrations() > before || !kestrin.running(); }, 20000)
        || g_tray->registrations() == before) {
        state.SkipWithError(qPrintable(QStringLiteral("kestrin's icon never reached the tray: ") + kestrin.output()));
        return std::nullopt;
    }
    return seconds(t0, g_tray->registeredAt(before));
}

void BM_StartToTrayAndHotkey(benchmark::State& state)
{
    if (!haveDisplayAndBus(state))
        return;
    double worst = 0;
    int hotkeyHeld = 0;
    for (auto _ : state) {
        KestrinProcess kestrin;
        const std::optional<double> elapsed = startUntilInTray(kestrin, state);
        if (!elapsed)
            return;
        // The key is grabbed before the tray entry is made: by now it is held.
        const std::optional<bool> grabbed = altSpaceGrabbedElsewhere();
        hotkeyHeld += grabbed.value_or(false) ? 1 : 0;
        state.SetIterationTime(*elapsed);
        worst = std::max(worst, *elapsed);
        kestrin.stop();
    }
    state.counters["worst_ms"] = worst * 1000;
    state.counters["hotkey_grabbed"] = hotkeyHeld / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StartToTrayAndHotkey)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RealBinaryAtRest(benchmark::State& state)
{
    if (!haveDisplayAndBus(state))
        return;
    const int idle = idleSeconds();
    for (auto _ : state) {
        KestrinProcess kestrin;
        if (!startUntilInTray(kestrin, state))
            return;
        // Let the start-up's own work (the lists, the permission audit) end.
        Tray::restFor(3000);
        const QHash<QString, long> before = contextSwitches(kestrin.pid());
        const long threadsBefore = procStatus(kestrin.pid(), "Threads");
        Tray::restFor(idle * 1000);
        if (!kestrin.running()) {
            state.SkipWithError(qPrintable(QStringLiteral("kestrin ended at rest: ") + kestrin.output()));
            return;
        }
        const Wakeups woke = wakeupsBetween(before, contextSwitches(kestrin.pid()));
        state.counters["rss_MB"] = procStatus(kestrin.pid(), "VmRSS") / 1024.0;
        state.counters["peak_rss_MB"] = procStatus(kestrin.pid(), "VmHWM") / 1024.0;
        state.counters["threads_before"] = threadsBefore;
        state.counters["threads_after"] = procStatus(kestrin.pid(), "Threads");
        state.counters["threads_ended"] = woke.threadsEnded;
        state.counters["wakeups_per_min"] = woke.count * 60.0 / idle;
        kestrin.stop();
    }
}
BENCHMARK(BM_RealBinaryAtRest)->Iterations(1)->Unit(benchmark::kSecond);

// --- In this process: every timer event at rest --------------------------------

class TimerCounter : public QObject {
public:
    struct Timer {
        int fired = 0;
        QByteArray receiver;
    };
    QHash<int, Timer> timers;
    // The deadline of the rest itself: seen once, it shows that the filter
    // sees timer events at all.
    int deadlines = 0;
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::Timer && receiver->objectName() == QLatin1String("benchDeadline")) {
            ++deadlines;
        } else if (event->type() == QEvent::Timer) {
            Timer& t = timers[static_cast<QTimerEvent*>(event)->timerId()];
            ++t.fired;
            if (t.receiver.isEmpty())
                t.receiver = QByteArray(receiver->metaObject()->className()) + ' ' + receiver->objectName().toUtf8();
        }
        return false;
    }
};

void BM_InProcessTimersAtRest(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !g_tray) {
        state.SkipWithError("needs an X server and the tray watcher");
        return;
    }
    const int idle = idleSeconds();
    for (auto _ : state) {
        const int before = g_tray->registrations();
        auto app = std::make_unique<KestrinApp>();
        app->body();
        Tray::waitFor([&] { return g_tray->registrations() > before; }, 5000);
        state.counters["in_tray"] = app->menuBarExtra() && app->menuBarExtra()->isShownInTray() ? 1 : 0;
        state.counters["hotkey_backend_x11"] = HotkeyManager::shared().backend() == HotkeyManager::Backend::x11 ? 1 : 0;
        Tray::restFor(3000);

        TimerCounter counter;
        qApp->installEventFilter(&counter);
        Tray::restFor(idle * 1000);
        qApp->removeEventFilter(&counter);

        int total = 0;
        int busiest = 0;
        QByteArray busiestReceiver;
        for (const TimerCounter::Timer& t : std::as_const(counter.timers)) {
            total += t.fired;
            if (t.fired > busiest) {
                busiest = t.fired;
                busiestReceiver = t.receiver;
            }
        }
        state.counters["timer_events"] = total;
        state.counters["filter_saw_deadline"] = counter.deadlines;
        state.counters["timers"] = counter.timers.size();
        state.counters["busiest_timer_per_min"] = busiest * 60.0 / idle;
        if (busiest > 0)
            state.SetLabel(("busiest: " + busiestReceiver).toStdString());
        app.reset();
    }
}
BENCHMARK(BM_InProcessTimersAtRest)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--tray-watcher") == 0)
        return runTrayWatcher(argc, argv);

    // This process runs the application too: in folders of its own.
    QTemporaryDir home;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
        const QString dir = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(dir);
        qputenv(name, dir.toUtf8());
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrin"));
    QCoreApplication::setApplicationName(QStringLiteral("Kestrin"));
    writeReturningUserSettings(home.filePath(QStringLiteral("XDG_CONFIG_HOME")));

    std::unique_ptr<Tray> tray;
    if (!qEnvironmentVariableIsEmpty("DISPLAY") && QDBusConnection::sessionBus().isConnected()) {
        tray = std::make_unique<Tray>();
        QString error;
        if (tray->start(&error))
            g_tray = tray.get();
        else
            std::fprintf(stderr, "%s\n", qPrintable(error));
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_tray = nullptr;
    return 0;
}

#include "bench_shell.moc"
