// The choice of the version's attribute helper, apart from AttributeKvHelperWrapper.cpp: the
// helper of the later versions includes no other version's.

#include "Common/FileSpace/FilespaceContext.h"
#include "Metadata/KvHelpers/AttributeKvHelperWrapper.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/V3/AttributeKvHelper.h"

#include <memory>

std::unique_ptr<AttributeKvHelperBase> CreateAttributeKvHelper(FilespaceVersion version)
{
    if (version == FilespaceVersion::Unknown)
    {
        version = CurrentFilespaceContext().GetFilespaceVersion();
    }
    if (version < FilespaceVersion::V4)
    {
        return std::make_unique<V3::AttributeKvHelper>();
    }
    return std::make_unique<AttributeKvHelperWrapper>(NodeKvHelper::Create(version));
}
