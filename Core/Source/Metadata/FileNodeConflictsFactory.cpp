// The choice of the version's strategy, apart from FileNodeConflicts.cpp: the strategies of the
// later versions include no other version's.

#include "Common/FileSpace/FilespaceContext.h"
#include "Metadata/FileNodeConflicts.h"
#include "Metadata/V3/FileNodeConflicts.h"

#include <memory>

std::unique_ptr<ResolutionStrategy>
CreateFileNodeConflicts(FilespaceVersion version, const FileMetadataKvHelperBase* v3Helper,
                        const ObjectLayout::LayoutKvHelperBase* layoutHelper,
                        const NodeKvHelper* nodeHelper)
{
    if (version == FilespaceVersion::Unknown)
    {
        version = CurrentFilespaceContext().GetFilespaceVersion();
    }
    if (version < FilespaceVersion::V4)
    {
        return std::make_unique<V3::FileNodeConflicts>(v3Helper);
    }
    if (version < FilespaceVersion::V7)
    {
        return std::make_unique<FileNodeConflictsBase>(layoutHelper);
    }
    return std::make_unique<FileNodeConflicts>(layoutHelper, nodeHelper);
}
