/*
 * Checks the audio file code through real files in throwaway folders, with WAV bytes built by hand
 * so that reader and writer are not judged only by each other. One path writes samples, closes the
 * file, reads it back and then looks at raw header bytes. Another feeds good, foreign and damaged
 * headers to the reader, where refusal means an AudioFileError. The last test changes process-wide
 * environment variables and must put the runtime folder back before it asks for the directory
 * again.
 */
#include "platform/audio/AudioFileError.h"
#include "platform/audio/PrivateRuntimeDirectory.h"
#include "platform/audio/WavReader.h"
#include "platform/audio/WavWriter.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using kestrin::AudioFileError;
using kestrin::WavWriter;

namespace {

// A file that can't be opened reads as empty, so compare the result with content that isn't empty.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failure here ends
// only this helper, and the calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Bytes are little-endian whatever the host, as WAV data needs: 1 becomes 01 00 and -2 becomes FE
// FF.
QByteArray samples(std::initializer_list<qint16> values)
{
    QByteArray out;
    for (qint16 v : values) {
        char le[2];
        qToLittleEndian(v, le);
        out.append(le, 2);
    }
    return out;
}

// A header in the shape other programs write: optional extra chunks, a
// format chunk of the given size and tag.
QByteArray wave(quint16 tag, int bits, int channels, int rate, const QByteArray& data, bool listChunk = false,
                quint16 subTag = 1)
{
    // Zero-filled, so fields not set below stay zero. The 40-byte form, used for tag 0xFFFE alone,
    // has room for the extension that carries subTag; for other tags subTag is ignored.
    QByteArray fmt(tag == 0xFFFE ? 40 : 16, '\0');
    qToLittleEndian<quint16>(tag, fmt.data());
    qToLittleEndian<quint16>(quint16(channels), fmt.data() + 2);
    qToLittleEndian<quint32>(quint32(rate), fmt.data() + 4);
    // Bytes per second, then bytes per frame: 44100 Hz, 2 channels and 16 bits give 176400 and 4.
    qToLittleEndian<quint32>(quint32(rate * channels * bits / 8), fmt.data() + 8);
    qToLittleEndian<quint16>(quint16(channels * bits / 8), fmt.data() + 12);
    qToLittleEndian<quint16>(quint16(bits), fmt.data() + 14);
    if (tag == 0xFFFE) {
        qToLittleEndian<quint16>(22, fmt.data() + 16);
        qToLittleEndian<quint16>(subTag, fmt.data() + 24);
    }
    QByteArray body = "WAVE";
    const auto chunk = [&](const char* id, const QByteArray& payload) {
        char size[4];
        qToLittleEndian<quint32>(quint32(payload.size()), size);
        body += QByteArray(id, 4) + QByteArray(size, 4) + payload;
        // Chunks start on even offsets, and the pad byte is not counted in the chunk's size. The
        // 7-byte LIST payload below therefore takes 8 + 7 + 1 = 16 bytes, and a reader that skips
        // only 15 misses the format chunk.
        if (payload.size() % 2)
            body += '\0';
    };
    if (listChunk)
        chunk("LIST", "INFOxyz");
    chunk("fmt ", fmt);
    chunk("data", data);
    char size[4];
    qToLittleEndian<quint32>(quint32(body.size()), size);
    return "RIFF" + QByteArray(size, 4) + body;
}

TEST(WavWriterTest, WritesWholeFramesAndPatchesTheHeaderOnClose)
{
    kestrin::test::ScopedTempDir dir;
    const QString path = dir.filePath(QStringLiteral("a.wav"));
    WavWriter writer;
    writer.open(path, 48000, 2);
    // The header is already on disk before any sample is written.
    EXPECT_EQ(QFileInfo(path).size(), 44);
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    // Buffers need not end on a frame: the split frame is completed by the next one.
    const QByteArray pcm = samples({1, -1, 2, -2, 3, -3, 32767, -32768});
    // A frame is 4 bytes here, so 5 bytes are one frame and a quarter. The next call brings 10
    // more: 15 in all, three frames and 3 bytes left over.
    ASSERT_TRUE(writer.write(pcm.constData(), 5));
    ASSERT_TRUE(writer.write(pcm.constData() + 5, pcm.size() - 5 - 1));
    ASSERT_TRUE(writer.close());
    // The last, incomplete frame never reached the file.
    EXPECT_EQ(QFileInfo(path).size(), 44 + 12);

    const kestrin::PcmAudio audio = kestrin::readWavFile(path);
    EXPECT_EQ(audio.info.sampleRate, 48000);
    EXPECT_EQ(audio.info.channelCount, 2);
    EXPECT_EQ(audio.info.frameCount, 3);
    EXPECT_EQ(audio.samples, (std::vector<std::int16_t>{1, -1, 2, -2, 3, -3}));
    const QByteArray bytes = readAll(path);
    // The RIFF size leaves out its own first 8 bytes: 56 - 8 = 48.
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 4), 36u + 12u);
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 28), 48000u * 4u);
}

TEST(WavWriterTest, NeverWritesThroughALinkOrIntoSomethingElse)
{
    kestrin::test::ScopedTempDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim"));
    writeFile(victim, "precious");
    const QString link = dir.filePath(QStringLiteral("link.wav"));
    ASSERT_TRUE(QFile::link(victim, link));
    WavWriter writer;
    EXPECT_THROW(writer.open(link, 16000, 1), AudioFileError);
    EXPECT_EQ(readAll(victim), "precious");

    const QString fifo = dir.filePath(QStringLiteral("fifo.wav"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Nobody reads from this pipe, so a plain blocking open for writing would hang the test
    // instead of throwing. The same writer is used after each refusal.
    EXPECT_THROW(writer.open(fifo, 16000, 1), AudioFileError);
    EXPECT_THROW(writer.open(dir.filePath(QStringLiteral("missing/x.wav")), 16000, 1), AudioFileError);
}

TEST(WavReaderTest, ReadsCommonLayoutsAndRefusesOthers)
{
    kestrin::test::ScopedTempDir dir;
    const QByteArray pcm = samples({100, -100, 200, -200});
    struct Case {
        const char* name;
        QByteArray bytes;
        bool readable;
        int channels;
    };
    const Case cases[] = {
        {"plain", wave(1, 16, 1, 22050, pcm), true, 1},
        {"extra chunk before the format", wave(1, 16, 2, 44100, pcm, true), true, 2},
        {"extensible PCM", wave(0xFFFE, 16, 2, 48000, pcm), true, 2},
        {"extensible float", wave(0xFFFE, 32, 1, 48000, pcm, false, 3), false, 0},
        {"8-bit", wave(1, 8, 1, 8000, pcm), false, 0},
        {"float", wave(3, 32, 1, 16000, pcm), false, 0},
        {"not a WAVE file", QByteArray("hello world, this is no audio file at all"), false, 0},
        {"header cut short", wave(1, 16, 1, 16000, pcm).left(30), false, 0},
        {"empty", QByteArray(), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is the file name, so names must be unique and free of slashes. Without a
        // .wav suffix, the content alone decides.
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        writeFile(path, c.bytes);
        if (!c.readable) {
            EXPECT_THROW(kestrin::readWavFile(path), AudioFileError);
            continue;
        }
        const kestrin::PcmAudio audio = kestrin::readWavFile(path);
        EXPECT_EQ(audio.info.channelCount, c.channels);
        // Samples stay interleaved, so one and two channels give the same list.
        EXPECT_EQ(audio.samples, (std::vector<std::int16_t>{100, -100, 200, -200}));
    }
    EXPECT_THROW(kestrin::readWavInfo(dir.filePath(QStringLiteral("nothing here"))), AudioFileError);
}

TEST(WavReaderTest, ADataSizeBeyondTheFileCountsUpToItsEnd)
{
    kestrin::test::ScopedTempDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.wav"));
    QByteArray bytes = wave(1, 16, 1, 16000, samples({1, 2, 3, 4}));
    // The data size sits at 40 only in the plain layout: 12 bytes of RIFF header, 24 of format
    // chunk, 4 of "data". A LIST chunk or the extensible format would move it.
    qToLittleEndian<quint32>(0x7FFFFFF0u, bytes.data() + 40);
    // Leaves 5 of the 8 data bytes: two whole samples and one stray byte.
    bytes.chop(3); // and the last sample is torn
    writeFile(path, bytes);
    const kestrin::WavInfo info = kestrin::readWavInfo(path);
    EXPECT_EQ(info.frameCount, 2);
    EXPECT_DOUBLE_EQ(info.durationSeconds(), 2.0 / 16000);
}

TEST(PrivateRuntimeDirectoryTest, LivesInTheUsersRuntimeFolderOrAnUnguessableOne)
{
    // Must be set to a folder closed to others before the test runs, as the first expectations
    // rest on it.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString inRuntime = kestrin::privateRuntimeDirectory();
    EXPECT_EQ(inRuntime, runtime + QStringLiteral("/kestrin"));
    EXPECT_TRUE(kestrin::isPrivateDirectory(inRuntime));

    // A runtime folder others can enter is not used; in the shared
    // temporary folder a name someone else planted is passed over.
    kestrin::test::ScopedTempDir loose;
    kestrin::test::ScopedTempDir tmp;
    kestrin::test::ScopedTempDir elsewhere;
    QFile::setPermissions(loose.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                            | QFileDevice::ReadOther | QFileDevice::ExeOther);
    const QString planted = tmp.path() + QStringLiteral("/kestrin-") + QString::number(::geteuid());
    ASSERT_TRUE(QFile::link(elsewhere.path(), planted));
    qputenv("XDG_RUNTIME_DIR", loose.path().toUtf8());
    qputenv("TMPDIR", tmp.path().toUtf8());
    const QString fallback = kestrin::privateRuntimeDirectory();
    // Restored before the checks, with no ASSERT in between that could leave the changed values to
    // later tests.
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    qunsetenv("TMPDIR");

    EXPECT_NE(fallback, planted);
    EXPECT_TRUE(fallback.startsWith(planted + u'-')) << fallback.toStdString();
    EXPECT_TRUE(kestrin::isPrivateDirectory(fallback));
    EXPECT_FALSE(kestrin::isPrivateDirectory(planted)); // a link is never private
    // Nothing was created through the planted link.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    // The variable is read anew on each call; a remembered fallback would fail here.
    EXPECT_EQ(kestrin::privateRuntimeDirectory(), inRuntime);
}

} // namespace
