#pragma once

#include <QByteArrayView>

#include <functional>
#include <memory>

namespace kestrin {

// The input's own format: what the microphone delivers, before any conversion.
// A sample rate of 0 means there is no usable input.
struct AudioInputFormat {
    int sampleRate = 0;
    int channelCount = 0;

    bool operator==(const AudioInputFormat&) const = default;
};

// One use of the audio input: its format, a tap that receives every captured
// buffer (interleaved 16-bit little-endian PCM in that format), start and stop.
// Buffers reach the tap on the thread that created the engine, from its event
// loop. stop() first hands the tap what the input still holds, so the audio
// up to the moment of the stop is delivered; after it returns no further
// buffer arrives.
class AudioInputEngine {
public:
    using Tap = std::function<void(QByteArrayView pcm)>;

    virtual ~AudioInputEngine() = default;

    virtual AudioInputFormat inputFormat() const = 0;
    virtual void installTap(Tap tap) = 0;
    virtual void removeTap() = 0;
    // Throws AudioInputError when the input cannot be opened.
    virtual void start() = 0;
    virtual void stop() = 0;
};

// The system's default audio input through Qt Multimedia (PulseAudio on Linux).
std::unique_ptr<AudioInputEngine> makeDefaultAudioInputEngine();

} // namespace kestrin
