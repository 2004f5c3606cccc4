#pragma once

#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/FileSpace/KeyStackVersion.h"

// What the process knows of the filespace it serves: its format version, Unknown until the
// filespace set-up learns it.
class FilespaceContext
{
public:
    // The known filespace version.
    // Throws AssertionFailedException "Querying the filespace version before it is known." while
    // it is Unknown.
    FilespaceVersion GetFilespaceVersion() const;

    void SetFilespaceVersion(FilespaceVersion version) { filespaceVersion_ = version; }

private:
    FilespaceVersion filespaceVersion_;
};

// The process-wide filespace context. A plain value without a lock: it is written while the
// filespace is set up, before the components that read it run, and only read afterwards.
inline FilespaceContext& CurrentFilespaceContext()
{
    static FilespaceContext current;
    return current;
}

// keyStack itself, except that V0 resolves to MakeKeyStackVersion of the process-wide filespace
// version. Throws as FilespaceContext::GetFilespaceVersion and MakeKeyStackVersion do.
KeyStackVersion GetKeyStackVersion(KeyStackVersion keyStack);
