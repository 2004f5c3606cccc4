#include "Metadata/KvHelpers/AttributeCryptoManager.h"

#include "Common/FileSpace/FilespaceContext.h"
#include "Metadata/FsCryptoContextBase.h"
#include "Metadata/KvHelpers/V4/AttributeCryptoManager.h"

SecureString AttributeCryptoManager::GetAttributeCryptoKey(const LinkId& link) const
{
    return context->GetBwdCryptoKey(link, FsEntryHints());
}

SecureString V4::AttributeCryptoManager::GetAttributeCryptoKey(const LinkId& link) const
{
    return context->GetFwdCryptoKey(link);
}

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
