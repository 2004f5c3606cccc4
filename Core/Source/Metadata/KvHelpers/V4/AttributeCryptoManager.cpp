/*
 * Answers attribute-key requests with a forward-key lookup by link id, caching nothing.
 */
#include "Metadata/KvHelpers/V4/AttributeCryptoManager.h"

#include "Metadata/FsCryptoContextBase.h"

SecureString V4::AttributeCryptoManager::GetAttributeCryptoKey(const LinkId& link) const
{
    return context->GetFwdCryptoKey(link);
}
