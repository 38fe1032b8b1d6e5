#pragma once

#include "foundation/KestrinError.h"

namespace kestrin::hub {

// A failed listing or download: network, repository, disk or a file that
// does not match the listing. description() is shown to the user as it is.
class ModelHubError : public KestrinError {
public:
    using KestrinError::KestrinError;
};

} // namespace kestrin::hub
