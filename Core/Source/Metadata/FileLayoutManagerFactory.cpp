// The choice of the version's manager, apart from FileLayoutManager.cpp: the base, which its
// variants build on, includes none of them back.

#include "Common/FileSpace/FilespaceContext.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"
#include "MetaStore/Common/SnapshotInternals.h"
#include "Metadata/FileLayoutManager.h"
#include "Metadata/V3/FileLayoutManager.h"

#include <memory>
#include <utility>

// Tests the version from the oldest boundary up: 3 gives the V3 manager, 11 the unqualified
// FileLayoutManager, and 4 or 10 fall through to the V10 one.
std::unique_ptr<FileLayoutManagerBase>
CreateFileLayoutManager(ActorRef metaStore, MessagePriority priority,
                        const ObjectLayout::LayoutKvHelperBase& layoutHelper,
                        FilespaceVersion version)
{
    // Has to come before the comparisons: the unset version is 0 and would otherwise pass the test
    // for versions below 4.
    if (version == FilespaceVersion::Unknown)
    {
        version = CurrentFilespaceContext().GetFilespaceVersion();
    }
    // Captures the actor reference and the priority by value, because the manager keeps calling
    // the factory after this function has returned.
    FileLayoutManagerCommon::IteratorFactory iteratorFactory =
        [metaStore, priority](const KeyRangeQuery& query) {
            return TupleKeyStoreWait::Suspend::Call(
                priority, metaStore, &SnapshotInternals::GetPhysicalSnapshotIterator, query);
        };
    if (version < FilespaceVersion::V4)
    {
        // The factory is passed twice here and therefore copied; the branches below pass it once
        // and can move it.
        return std::make_unique<V3::FileLayoutManager>(
            std::make_unique<AwaitingTupleKeyStore>(metaStore, priority), iteratorFactory,
            layoutHelper, iteratorFactory);
    }
    auto keyStore = std::make_shared<AwaitingTupleKeyStore>(metaStore, priority);
    if (version >= FilespaceVersion::V11)
    {
        return std::make_unique<FileLayoutManager>(std::move(keyStore), std::move(iteratorFactory),
                                                   layoutHelper);
    }
    return std::make_unique<V10::FileLayoutManager>(std::move(keyStore), std::move(iteratorFactory),
                                                    layoutHelper);
}
