#pragma once

#include "Common/FileSpace/FilespaceContext.h"

// Sets the filespace version of the process-wide filespace context for the life of a scope and
// restores the previous context when the scope ends, so that no test leaks its filespace version
// into the next.
class ScopedFilespaceVersion
{
public:
    explicit ScopedFilespaceVersion(FilespaceVersion version)
        : previous_(CurrentFilespaceContext())
    {
        CurrentFilespaceContext().SetFilespaceVersion(version);
    }

    ~ScopedFilespaceVersion() { CurrentFilespaceContext() = previous_; }

    ScopedFilespaceVersion(const ScopedFilespaceVersion&) = delete;
    ScopedFilespaceVersion& operator=(const ScopedFilespaceVersion&) = delete;

private:
    FilespaceContext previous_;
};
