#include "PulseAudioServer.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace kestrin::test {

PulseAudioServer::PulseAudioServer(Inputs inputs)
    : m_inputs(inputs)
{
    m_dir = processRoot() + QStringLiteral("/pulse");
    m_fifo = m_dir + QStringLiteral("/mic.fifo");
}

PulseAudioServer::~PulseAudioServer()
{
    m_stopPlaying.store(true);
    if (m_player.joinable())
        m_player.join();
    if (m_listener.state() != QProcess::NotRunning) {
        m_listener.terminate();
        m_listener.waitForFinished(3000);
    }
    if (m_fifoFd >= 0)
        ::close(m_fifoFd);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

QString PulseAudioServer::start()
{
    QDir().mkpath(m_dir + QStringLiteral("/home"));
    QFile::setPermissions(m_dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString socket = m_dir + QStringLiteral("/native");
    const QString config = m_dir + QStringLiteral("/test.pa");
    QFile script(config);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot write ") + config;
    // The socket comes last: the daemon runs the script in order, so once
    // clients can connect the microphone and the default source are there
    // (a busy machine showed the socket without the pipe beside it).
    const bool microphone = m_inputs == Inputs::microphone;
    if (microphone)
        script.write(QStringLiteral("load-module module-pipe-source source_name=testmic file=%1 format=s16le rate=%2 "
                                    "channels=1\n")
                         .arg(m_fifo)
                         .arg(kRate)
                         .toUtf8());
    script.write("load-module module-null-sink sink_name=silence\n");
    script.write(microphone ? "set-default-source testmic\n" : "set-default-source silence.monitor\n");
    script.write(QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n").arg(socket).toUtf8());
    script.close();

    // The daemon runs as whoever runs the tests (root in CI): a per-user
    // daemon with its own runtime and state folders, never the system one.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_dir + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir);
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir);
    env.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir + QStringLiteral("/home"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("DISPLAY"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // The daemon goes with the test process, even one that crashes.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start(QStringLiteral("pulseaudio"),
                    {QStringLiteral("--daemonize=no"), QStringLiteral("--system=false"), QStringLiteral("--exit-idle-time=-1"),
                     QStringLiteral("--disallow-exit"), QStringLiteral("--disallow-module-loading=no"),
                     QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"), QStringLiteral("-n"),
                     QStringLiteral("-F"), config, QStringLiteral("--log-target=stderr")});
    if (!m_process.waitForStarted(5000))
        return QStringLiteral("pulseaudio did not start: ") + m_process.errorString();

    const auto ready = [&] { return QFileInfo::exists(socket) && (!microphone || QFileInfo::exists(m_fifo)); };
    for (int i = 0; i < 200 && !ready(); ++i) {
        if (m_process.waitForFinished(50))
            return QStringLiteral("pulseaudio exited: ") + log();
    }
    if (!ready())
        return QStringLiteral("pulseaudio did not come up: ") + log();
    if (!microphone) {
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socket).toUtf8());
        return {};
    }

    // Keep the microphone's pipe open for the whole run so that the source
    // never sees its writer go away between feeds.
    m_fifoFd = ::open(QFile::encodeName(m_fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fifoFd < 0)
        return QStringLiteral("cannot open the microphone pipe: ") + QString::fromLocal8Bit(strerror(errno));
    qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socket).toUtf8());

    // A listener that always records the microphone into nothing keeps the
    // pipe read while Kestrin does not record, so that sound played meanwhile
    // goes by unheard instead of waiting in the pipe for the next recording.
    QProcessEnvironment listenerEnv = QProcessEnvironment::systemEnvironment();
    listenerEnv.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socket);
    m_listener.setProcessEnvironment(listenerEnv);
    m_listener.setStandardOutputFile(QProcess::nullDevice());
    m_listener.setStandardErrorFile(QProcess::nullDevice());
    m_listener.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_listener.start(QStringLiteral("parec"), {QStringLiteral("--device=testmic"), QStringLiteral("--raw"),
                                               QStringLiteral("--latency-msec=20")});
    if (!m_listener.waitForStarted(5000))
        return QStringLiteral("parec did not start: ") + m_listener.errorString();

    m_player = std::thread([this] { play(); });
    return {};
}

void PulseAudioServer::play()
{
    // 10 ms pieces on a steady schedule: sound that was fed, else silence.
    constexpr qsizetype kPieceBytes = kRate / 100 * 2;
    auto next = std::chrono::steady_clock::now();
    while (!m_stopPlaying.load()) {
        QByteArray piece;
        qint64 fedBytes = 0;
        {
            std::lock_guard lock(m_mutex);
            piece = m_queue.left(kPieceBytes);
            m_queue.remove(0, piece.size());
            fedBytes = piece.size();
        }
        piece.append(QByteArray(kPieceBytes - piece.size(), '\0'));
        // A piece the daemon is not reading goes unheard, as with a real
        // microphone; pieces this small are written whole or not at all.
        while (::write(m_fifoFd, piece.constData(), size_t(piece.size())) < 0 && errno == EINTR) {
        }
        next += std::chrono::milliseconds(10);
        if (fedBytes > 0)
            m_soundEndsAt.store(next.time_since_epoch().count());
        m_played.fetch_add(fedBytes);
        std::this_thread::sleep_until(next);
    }
}

bool PulseAudioServer::feed(const QByteArray& pcm)
{
    if (!m_player.joinable())
        return false;
    std::lock_guard lock(m_mutex);
    m_queue.append(pcm);
    m_fed += pcm.size();
    return true;
}

bool PulseAudioServer::waitUntilHeard(int timeoutMs)
{
    const qint64 fed = [this] {
        std::lock_guard lock(m_mutex);
        return m_fed;
    }();
    return waitUntil(
        [this, fed] {
            int queued = 0;
            // A piece goes into the pipe as its time slot begins: it has
            // sounded only once its slot is over.
            return m_played.load() >= fed
                && std::chrono::steady_clock::now().time_since_epoch().count() >= m_soundEndsAt.load()
                && ::ioctl(m_fifoFd, FIONREAD, &queued) == 0 && queued == 0;
        },
        timeoutMs);
}

QString PulseAudioServer::log() const
{
    return QString::fromLocal8Bit(const_cast<QProcess&>(m_process).readAll());
}

bool speakToWav(const QString& text, const QString& path)
{
    return QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, text}) == 0;
}

QByteArray spokenPcm16k(const QString& text)
{
    const QString dir = processRoot();
    const QString wav = dir + QStringLiteral("/spoken.wav");
    const QString raw = dir + QStringLiteral("/spoken.raw");
    if (!speakToWav(text, wav))
        return {};
    if (QProcess::execute(QStringLiteral("sox"), {wav, QStringLiteral("-r"), QString::number(PulseAudioServer::kRate),
                                                  QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                                  QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed-integer"),
                                                  QStringLiteral("-t"), QStringLiteral("raw"), raw})
        != 0)
        return {};
    QFile f(raw);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace kestrin::test
