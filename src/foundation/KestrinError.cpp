/*
 * Stores an error's text as both QString and UTF-8, and gets display text out of any standard
 * exception.
 */
#include "foundation/KestrinError.h"

namespace kestrin {

// m_utf8 is built from m_description, so it must stay declared after it.
KestrinError::KestrinError(QString description)
    : m_description(std::move(description))
    , m_utf8(m_description.toUtf8())
{
}

KestrinError::~KestrinError() = default;

QString describeError(const std::exception& error)
{
    if (const auto* known = dynamic_cast<const KestrinError*>(&error))
        return known->description();
    return QString::fromUtf8(error.what());
}

} // namespace kestrin
