#pragma once

#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/FileSpace/KeyStackVersion.h"

#include <cstdint>

namespace ObjectLayout {

// The format version of an object's header: 1 (no descriptors, only read), 2 (descriptors with
// the widths of the filespace version) or 3 (descriptors with wide versions).
using ObjectLayoutVersion = std::uint32_t;

// What the object serialisers need to know of the filespace. A plain value.
struct SerializationContext
{
    // The context of the process's filespace version. Throws AssertionFailedException "Querying
    // the filespace version before it is known." while that is not known.
    SerializationContext();
    explicit SerializationContext(FilespaceVersion filespaceVersion);

    // The key-stack version whose widths a descriptor area of `headerVersion` was written with:
    // wide for 3, wide for 2 only under filespace version 7, narrow otherwise (and for 1).
    KeyStackVersion ReadingKeyStack(ObjectLayoutVersion headerVersion) const;

    FilespaceVersion filespaceVersion;
    // 3 above filespace version 7, else 2: the version a writer puts in the header.
    ObjectLayoutVersion layoutVersion;
};

} // namespace ObjectLayout
