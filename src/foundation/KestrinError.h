#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace kestrin {

// Base of every error Kestrin throws. description() is the text a user may see
// (a pipeline message, a settings line); what() carries the same text for logs.
class KestrinError : public std::exception {
public:
    explicit KestrinError(QString description);
    ~KestrinError() override;

    QString description() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};

// The text a user may see for any exception: a KestrinError's description,
// what() (UTF-8) for others.
QString describeError(const std::exception& error);

} // namespace kestrin
