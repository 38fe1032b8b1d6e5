/*
 * Produces spoken test audio by running text2wave and, for raw samples, sox on its output.
 * Intermediate files get unique names under the process's test folder. The programs run
 * synchronously, so a call blocks until they end.
 */
#include "support/FestivalSpeech.h"

#include "support/TestEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <atomic>

namespace kestrin::test {
namespace {

QString uniquePath(const QString& suffix)
{
    // The counter is shared by all suffixes: a first call to festivalPcm16k() takes festival-0.wav
    // and festival-1.raw, then festival-2.txt for the text.
    static std::atomic<int> counter{0};
    return processRoot() + QStringLiteral("/festival-%1%2").arg(counter.fetch_add(1)).arg(suffix);
}

} // namespace

QString speakWithFestival(const QString& text, const QString& path)
{
    // The text goes through a file: text2wave reads no command-line text.
    const QString input = uniquePath(QStringLiteral(".txt"));
    QFile f(input);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot write ") + input;
    f.write(text.toUtf8() + '\n');
    f.close();

    QProcess tts;
    // Merging the channels lets the failure message below include what the program wrote to
    // standard error.
    tts.setProcessChannelMode(QProcess::MergedChannels);
    tts.start(QStringLiteral("text2wave"),
              {QStringLiteral("-eval"), QStringLiteral("(voice_cmu_us_slt_arctic_hts)"), input, QStringLiteral("-o"), path});
    // False after 60 seconds, or when the program couldn't be started; errorString() tells which.
    const bool finished = tts.waitForFinished(60000);
    QFile::remove(input);
    if (!finished)
        return QStringLiteral("text2wave did not finish: ") + tts.errorString();
    // A plain WAVE header takes 44 bytes, so a file no larger holds no samples. A missing file has
    // size 0 and is caught as well.
    if (tts.exitStatus() != QProcess::NormalExit || tts.exitCode() != 0 || QFile(path).size() <= 44)
        return QStringLiteral("text2wave failed: ") + QString::fromLocal8Bit(tts.readAll());
    return {};
}

QByteArray festivalPcm16k(const QString& text)
{
    const QString wav = uniquePath(QStringLiteral(".wav"));
    const QString raw = uniquePath(QStringLiteral(".raw"));
    if (!speakWithFestival(text, wav).isEmpty())
        return {};
    const int sox = QProcess::execute(QStringLiteral("sox"),
                                      {wav, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                       QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                                       QStringLiteral("signed-integer"), QStringLiteral("-t"), QStringLiteral("raw"), raw});
    QFile::remove(wav);
    QFile f(raw);
    // QProcess::execute returns a negative value if sox can't start or crashes, so comparing with
    // zero covers that too.
    if (sox != 0 || !f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pcm = f.readAll();
    f.close();
    QFile::remove(raw);
    return pcm;
}

QStringList wordsOf(const QString& transcript)
{
    // Matches runs of anything but a-z and apostrophes, hence the lower-casing first. "Don't open
    // 2 tabs." gives don't, open, tabs: digits vanish, and the empty piece after the full stop is
    // skipped.
    static const QRegularExpression separators(QStringLiteral("[^a-z']+"));
    return transcript.toLower().split(separators, Qt::SkipEmptyParts);
}

} // namespace kestrin::test
