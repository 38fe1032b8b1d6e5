// Kestrin's entry point: the command line, then either a word to the running
// instance or the application itself, which lives in the tray until "Quit",
// SIGTERM or SIGINT.
#include "app/shell/KestrinApp.h"
#include "app/shell/QuitOnSignal.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/UsageConsentPrompt.h"
#include "foundation/AppPaths.h"
#include "foundation/InstanceLock.h"
#include "foundation/Logging.h"
#include "foundation/Quitting.h"
#include "foundation/Settings.h"
#include "core/recording/AudioRecorder.h"
#include "core/storage/AppDatabase.h"
#include "platform/calendar/CalendarStore.h"
#include "platform/hub/HttpSession.h"
#include "platform/llm/engineruntime/LlamaEngineRuntime.h"
#include "platform/llm/fetching/FetchingRuntime.h"
#include "platform/permissions/PermissionStore.h"
#include "platform/whisper/engineadapter/CpuWhisperEngine.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDir>
#include <QThreadPool>

#include <cstdio>
#include <memory>

namespace {

constexpr int usageError = 2;

void writeTo(FILE* stream, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// `kestrin --toggle-recording`, meant to be bound to a key in the desktop's
// own keyboard settings where no global hotkey can be installed.
int toggleRecording(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    if (!kestrin::SingleInstance::askToToggleRecording(QDBusConnection::sessionBus(), &error)) {
        writeTo(stderr, QStringLiteral("kestrin: could not reach the running Kestrin: %1\n").arg(error));
        return 1;
    }
    return 0;
}

int runApplication(int argc, char** argv)
{
    // On a Wayland desktop the panel runs through Xwayland: Wayland lets no
    // client place its window in a corner or keep it above the others, and
    // the hotkey goes through the desktop portal either way. An explicit
    // QT_QPA_PLATFORM still wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QStringLiteral("app.kestrin.Kestrin"));
    kestrin::QuitOnSignal quitOnSignal;

    // One instance per session: a second start hands over to the first.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    kestrin::SingleInstance instance(bus);
    QString busError;
    if (!instance.claim(&busError)) {
        if (bus.isConnected()) {
            QString error;
            if (kestrin::SingleInstance::askToShowPanel(bus, &error)) {
                kestrin::printLine(QStringLiteral("Kestrin is already running; showing its panel."));
                return 0;
            }
            writeTo(stderr, QStringLiteral("kestrin: another Kestrin holds %1 but did not answer: %2\n")
                                .arg(kestrin::SingleInstance::serviceName, error));
            return 1;
        }
        kestrin::printLine(QStringLiteral("Kestrin: no session bus (%1); a second start cannot hand over to this "
                                          "one, and --toggle-recording cannot reach it.")
                               .arg(busError));
    }
    // The same user may run another session with a bus of its own: the data
    // folder's lock keeps two processes from writing one database.
    // The former folder becomes the data folder before the lock creates an
    // empty one in its place.
    kestrin::AppDatabase::moveFormerFolderIfNeeded();
    const QString dataDir = kestrin::AppPaths::appDataDir();
    kestrin::AppPaths::makePrivateFolder(dataDir);
    // The calendars hold the user's events as the database holds the items:
    // folders an earlier version made with the umask's mode are narrowed.
    kestrin::AppPaths::restrictFolderToOwner(kestrin::CalendarStore::defaultRoot());
    // Held for the whole run: whether a live process holds it decides, never
    // what a file left behind says.
    kestrin::InstanceLock lock(dataDir + QStringLiteral("/kestrin.lock"));
    QString lockError;
    if (!lock.tryLock(&lockError)) {
        if (!lockError.isEmpty()) {
            writeTo(stderr, QStringLiteral("kestrin: %1\n").arg(lockError));
            return 1;
        }
        const std::optional<qint64> pid = lock.holderPid();
        writeTo(stderr, QStringLiteral("kestrin: Kestrin is already running in another session%1; "
                                       "quit it there first.\n")
                            .arg(pid ? QStringLiteral(" (process %1)").arg(*pid) : QString()));
        return 1;
    }
    // What earlier runs were recording when they ended stays behind no longer.
    AudioRecorder::removeLeftoverRecordings();

    // The on-device engines: model files are fetched into the cache folders on
    // first use, then run on the CPU.
    kestrin::llm::installFetchingRuntime();
    kestrin::llm::registerLlamaEngine();
    kestrin::whisper::registerCpuWhisperEngine();
    kestrin::PermissionStore::instance().setConsentPrompt(std::make_shared<kestrin::UsageConsentPrompt>());

    auto kestrinApp = std::make_unique<kestrin::KestrinApp>();
    instance.onShowPanel = [&kestrinApp] { kestrinApp->showPanel(); };
    instance.onToggleRecording = [&kestrinApp] { kestrinApp->toggleRecording(); };
    QObject::connect(kestrinApp.get(), &kestrin::KestrinApp::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    kestrinApp->body();

    const int code = app.exec();
    // Long passes on the shared threads give up at their next step: they
    // are waited for below.
    kestrin::beginQuitting();

    // Work still running on the shared threads (a transcription, a model
    // load) ends before the model that waits for it goes; then the model
    // closes the database, and the settings reach the disk. A model download
    // could take minutes more: it is cancelled, and its partial file goes.
    instance.onShowPanel = nullptr;
    instance.onToggleRecording = nullptr;
    kestrin::hub::HttpSession::cancelAll();
    QThreadPool::globalInstance()->waitForDone();
    kestrinApp.reset();
    // Work the model left waiting on a worker or a timer is resumed once
    // more: it finds the model gone and lets go of what it holds, the
    // database among it, so the database is closed before the exit.
    for (int round = 0; round < 8; ++round) {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    kestrin::Settings::instance().sync();
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrin"));
    QCoreApplication::setApplicationName(QStringLiteral("Kestrin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRIN_VERSION));

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    // "-display" or "-platform" is one mistaken word, not eight short options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Kestrin turns short spoken or typed commands into calendar events, todos and\n"
                       "reminders, entirely on your computer. Started without options it runs in the\n"
                       "system tray; a second start shows the running Kestrin's panel."));
    // Our own help option: Qt's would also offer --help-all for Qt's options,
    // which this command line does not take.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help and exits."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption toggle(
        QStringLiteral("toggle-recording"),
        QStringLiteral("Start a recording in the running Kestrin, or stop the one it is making and process it "
                       "(for a key bound in the desktop's keyboard settings)."));
    parser.addOption(toggle);

    // No application object yet: the usage text names the program itself.
    const QString usage = parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("kestrin"));
    if (!parser.parse(arguments)) {
        writeTo(stderr, QStringLiteral("kestrin: %1\n\n%2").arg(parser.errorText(), usage));
        return usageError;
    }
    if (!parser.positionalArguments().isEmpty()) {
        writeTo(stderr, QStringLiteral("kestrin: unexpected argument '%1'\n\n%2")
                            .arg(parser.positionalArguments().constFirst(), usage));
        return usageError;
    }
    if (parser.isSet(help)) {
        writeTo(stdout, usage);
        return 0;
    }
    if (parser.isSet(version)) {
        writeTo(stdout, QStringLiteral("Kestrin %1\n").arg(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (parser.isSet(toggle))
        return toggleRecording(argc, argv);
    return runApplication(argc, argv);
}
