// The choice of the version's attribute key, apart from AttributeCryptoManager.cpp: the manager
// of the later versions includes no other version's.

#include "Common/FileSpace/FilespaceContext.h"
#include "Metadata/KvHelpers/AttributeCryptoManager.h"
#include "Metadata/KvHelpers/V4/AttributeCryptoManager.h"

#include <memory>

std::unique_ptr<AttributeCryptoManagerBase>
AttributeCryptoManagerBase::Create(FsCryptoContextBase* context, FilespaceVersion version)
{
    if (version == FilespaceVersion::Unknown)
    {
        version = CurrentFilespaceContext().GetFilespaceVersion();
    }
    if (version < FilespaceVersion::V4)
    {
        return std::make_unique<V4::AttributeCryptoManager>(context);
    }
    return std::make_unique<AttributeCryptoManager>(context);
}
