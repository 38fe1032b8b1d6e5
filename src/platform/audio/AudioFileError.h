#pragma once

#include "foundation/KestrinError.h"

namespace kestrin {

// A recording or audio file that could not be created, written or read. The
// description names the file's role and the system's reason.
class AudioFileError : public KestrinError {
public:
    using KestrinError::KestrinError;
};

// The audio input could not be opened or started.
class AudioInputError : public KestrinError {
public:
    using KestrinError::KestrinError;
};

} // namespace kestrin
