#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace kestrin {

// The speech-engine choice, stored under "sttEngine" as its raw value.
class STTEngine {
public:
    enum Value { apple, whisperBase, whisperTurbo };

    constexpr STTEngine(Value value = apple)
        : m_value(value)
    {
    }

    // Exactly the three raw values, compared as exact text; anything else
    // (the empty text, "Apple", "whisper") gives no engine.
    static std::optional<STTEngine> fromRawValue(const QString& rawValue);
    // In the order of the settings window's picker.
    static QList<STTEngine> allCases();

    Value value() const { return m_value; }
    QString rawValue() const;
    QString id() const { return rawValue(); }
    QString displayName() const;
    QString sizeDescription() const;
    QString description() const;
    bool isWhisper() const { return m_value != apple; }
    // The Whisper variant of the engine: its raw value; none for apple.
    std::optional<QString> whisperModelName() const;

    bool operator==(const STTEngine&) const = default;

private:
    Value m_value;
};

inline size_t qHash(const STTEngine& engine, size_t seed = 0)
{
    return ::qHash(int(engine.value()), seed);
}

} // namespace kestrin

Q_DECLARE_METATYPE(kestrin::STTEngine)
