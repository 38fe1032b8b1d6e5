/*
 * Stores an error's description along with a UTF-8 copy made once, at construction.
 */
#include "core/foundation/KestrinError.h"

namespace kestrin {

// The copy is made from the member, as the parameter has been moved from by then.
KestrinError::KestrinError(QString description)
    : m_description(std::move(description))
    , m_utf8(m_description.toUtf8())
{
}

KestrinError::~KestrinError() = default;

} // namespace kestrin
