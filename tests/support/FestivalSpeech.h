#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kestrin::test {

// Commands voiced by Festival with Debian's festvox-us-slt-hts voice (built
// from recorded human speech, which the recognizers are trained on; espeak-ng
// is too far from a human voice to test recognized words with).

// Writes `text` spoken at `path` as a WAVE file in the voice's own format
// (32 kHz mono 16-bit). Empty on success, else what went wrong.
QString speakWithFestival(const QString& text, const QString& path);

// The same as raw 16 kHz mono s16le samples (sox converts); empty on failure.
QByteArray festivalPcm16k(const QString& text);

// The lower-case words of a transcript, for checking what was recognized.
QStringList wordsOf(const QString& transcript);

} // namespace kestrin::test
