// The choice of the version's metadata helper, apart from FileMetadataKvHelper.cpp: the helper
// of the later versions includes no other version's.

#include "Common/FileSpace/FilespaceContext.h"
#include "Metadata/KvHelpers/FileMetadataKvHelper.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/V3/FileMetadataKvHelper.h"

#include <memory>

std::unique_ptr<FileMetadataKvHelperBase> CreateFileMetadataKvHelper(FilespaceVersion version)
{
    if (version == FilespaceVersion::Unknown)
    {
        version = CurrentFilespaceContext().GetFilespaceVersion();
    }
    if (version < FilespaceVersion::V4)
    {
        return std::make_unique<V3::FileMetadataKvHelper>();
    }
    return std::make_unique<FileMetadataKvHelper>(NodeKvHelper::Create(version));
}
