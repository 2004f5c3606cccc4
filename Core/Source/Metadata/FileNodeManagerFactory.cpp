// The choice of the version's manager, apart from FileNodeManager.cpp: the base, which its
// variants build on, includes none of them back.

#include "Common/FileSpace/FilespaceContext.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"
#include "Metadata/FileNodeManager.h"
#include "Metadata/V3/FileNodeManager.h"

#include <memory>
#include <utility>

std::unique_ptr<FileNodeManager> CreateFileNodeManager(FilespaceVersion version,
                                                       FileNodeManager::Params params,
                                                       ActorRef metaStore, Actor* owner)
{
    if (version == FilespaceVersion::Unknown)
    {
        version = CurrentFilespaceContext().GetFilespaceVersion();
    }
    if (version < FilespaceVersion::V4)
    {
        return std::make_unique<V3::FileNodeManager>(std::move(metaStore), owner,
                                                     std::move(params));
    }
    return std::make_unique<FileNodeManager>(
        std::move(params), std::make_shared<AwaitingTupleKeyStore>(std::move(metaStore)));
}
