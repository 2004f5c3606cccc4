// The choice of the version's key chain, apart from FsCryptoChainCache.cpp: the chain of later
// versions, whose checks the version-4 chain builds on, includes none of its variants back.

#include "Common/FileSpace/FilespaceContext.h"
#include "Metadata/FsCryptoChain.h"
#include "Metadata/FsCryptoChainCache.h"
#include "Metadata/V4/FsCryptoChainCache.h"

#include <memory>

std::unique_ptr<FsCryptoChain> MakeFsCryptoChain(const std::vector<ShareAccess>& shares,
                                                 RawFileSystemManagerBase* rawManager,
                                                 AESCryptoBase* crypto, std::uint32_t capacity)
{
    if (CurrentFilespaceContext().GetFilespaceVersion() <= FilespaceVersion::V4)
    {
        return std::make_unique<V4::FsCryptoChainCache>(shares, rawManager, crypto, capacity);
    }
    return std::make_unique<FsCryptoChainCache>(shares, rawManager, crypto, capacity);
}
