// The choice of the key stack's layout helper, apart from LayoutKvHelper.cpp: the helper of the
// later key stacks includes no other stack's.

#include "Common/FileSpace/FilespaceContext.h"
#include "Metadata/KvHelpers/LayoutKvHelper.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/V3/LayoutKvHelper.h"

#include <memory>

std::unique_ptr<ObjectLayout::LayoutKvHelperBase> CreateLayoutKvHelper(FilespaceVersion version)
{
    if (version == FilespaceVersion::Unknown)
    {
        version = CurrentFilespaceContext().GetFilespaceVersion();
    }
    if (MakeKeyStackVersion(version) == KeyStackVersion::V1)
    {
        return std::make_unique<ObjectLayout::V3::LayoutKvHelper>();
    }
    return std::make_unique<ObjectLayout::LayoutKvHelper>(NodeKvHelper::Create(version));
}
