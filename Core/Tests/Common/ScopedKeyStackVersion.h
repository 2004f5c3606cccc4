#pragma once

#include "Common/FileSpace/KeyStackVersion.h"

// Sets the process-wide key-stack version for the life of a scope and restores the previous one
// when the scope ends, so that no test leaks its key stack into the next.
class ScopedKeyStackVersion
{
public:
    explicit ScopedKeyStackVersion(KeyStackVersion version)
        : previous_(CurrentKeyStackVersion())
    {
        SetCurrentKeyStackVersion(version);
    }

    ~ScopedKeyStackVersion() { SetCurrentKeyStackVersion(previous_); }

    ScopedKeyStackVersion(const ScopedKeyStackVersion&) = delete;
    ScopedKeyStackVersion& operator=(const ScopedKeyStackVersion&) = delete;

private:
    KeyStackVersion previous_;
};
