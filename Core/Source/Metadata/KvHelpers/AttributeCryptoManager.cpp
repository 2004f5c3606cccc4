#include "Metadata/KvHelpers/AttributeCryptoManager.h"

#include "Metadata/FsCryptoContextBase.h"

SecureString AttributeCryptoManager::GetAttributeCryptoKey(const LinkId& link) const
{
    return context->GetBwdCryptoKey(link, FsEntryHints());
}
