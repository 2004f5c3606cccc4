// The choice of the version's raw manager, apart from RawFileSystemManager.cpp: the manager of
// the later versions includes no other version's.

#include "Common/FileSpace/FilespaceContext.h"
#include "Metadata/RawFileSystemManager.h"
#include "Metadata/V3/RawFileSystemManager.h"
#include "Metadata/V4/RawFileSystemManager.h"

#include <memory>

std::unique_ptr<RawFileSystemManagerBase> CreateRawFileSystemManager(FilespaceVersion version,
                                                                     TupleKeyStore& store,
                                                                     const NodeKvHelper& helper)
{
    // Unknown must be replaced first: as 0 it would compare below V4 and select the version 3
    // manager.
    const FilespaceVersion known = version == FilespaceVersion::Unknown
                                       ? CurrentFilespaceContext().GetFilespaceVersion()
                                       : version;
    if (known == FilespaceVersion::V4)
    {
        return std::make_unique<V4::RawFileSystemManager>(store, helper);
    }
    if (known < FilespaceVersion::V4)
    {
        // Receives the store alone, so helper goes unused for these versions.
        return std::make_unique<V3::RawFileSystemManager>(store);
    }
    // Every version above 4 ends here. The manager keeps references to store and helper, so the
    // caller must keep both alive as long as the result.
    return std::make_unique<RawFileSystemManager>(store, helper);
}
