#include "BlockStore/LogStore/HeldChainCommits.h"
#include "BlockStore/LogStore/Helpers/DescriptorCache.h"
#include "BlockStore/LogStore/Helpers/LayoutWriteHelper.h"
#include "BlockStore/LogStore/LayoutManagerContext.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/Common/TupleRange.h"
#include "KeyStore/Common/TupleWriteBatch.h"
#include "Metadata/FileLayoutManagerBase.h"
#include "Metadata/KvHelpers/LayoutKvHelperBase.h"
#include "ObjectLayout/ObjectHeader.h"
#include "ObjectLayout/ObjectSerializer.h"
#include "ObjectLayout/SerializationContext.h"

#include <boost/uuid/uuid_io.hpp>

#include <span>

namespace BlockStore {

void LayoutWriteHelper::CommitLayout(const FileId& fileId, Layout::ManagerContext* context)
{
    LayoutState& state = *context->layoutState;
    if (!state.rootPointer.IsUninitialized())
    {
        bool writeRoot = true;
        if (state.baseRoot)
        {
            // Under the file's mutex only another node moves the stored root of a file that holds
            // changes. Written over it, the held root would undo that node's blocks.
            const ObjectLayout::Pointer stored =
                context->fileLayoutManager->GetRootPointer(fileId, -1);
            if (!PointsToSamePlace(stored, *state.baseRoot) &&
                !PointsToSamePlace(stored, state.rootPointer))
            {
                writeRoot = RebaseLayout(fileId, stored, RebaseConflicts::ChainWins, context) ==
                            RebaseOutcome::Rebased;
            }
        }
        if (writeRoot)
        {
            // The root first: a crash before the markers are saved then only leaks the objects
            // they name, whereas markers saved first would name objects the stored layout still
            // uses.
            WriteRoot(fileId, context);
            if (state.baseRoot)
            {
                // Held again after a later failure, the state builds on what is stored now.
                HeldChainCommits::MoveBase(state, state.rootPointer);
            }
        }
        SaveGcMarkers(context);
    }
    ResetLayoutState(context);
}

void LayoutWriteHelper::WriteRoot(const FileId& fileId, Layout::ManagerContext* context)
{
    const LayoutState& state = *context->layoutState;
    if (!state.lineage || !state.baseRoot || context->metadataStore == nullptr ||
        context->layoutKvHelper == nullptr || context->knownChains == nullptr)
    {
        context->fileLayoutManager->WriteRootPointer(fileId, state.rootPointer);
        return;
    }
    // A chain that was reported: its reporter may keep the report past this commit (killed
    // before it heard of it) and give it back once another node's commit replaced this root.
    // In one commit with the root, the record tells it then that the chain went in. Under the
    // file's mutex: no other commit of the file changes the record meanwhile.
    const HeldChainCommits::Record* known = context->knownChains->Find(fileId);
    HeldChainCommits::Record record = HeldChainCommits::Add(
        known != nullptr ? *known : HeldChainCommits::Record(), HeldChainCommits::ChainOf(state));
    const std::shared_ptr<TupleWriteBatch> batch = context->metadataStore->CreateWriteBatch();
    batch->Put(context->layoutKvHelper->MakeRootPointerKey(fileId),
               context->layoutKvHelper->MakeRootPointerValue(state.rootPointer));
    const Tuple key = HeldChainCommits::MakeKey(context->nodeId, fileId);
    batch->Put(key, HeldChainCommits::MakeValue(record));
    // Held in full here from now on: only this node writes the key, and this is all of it. The
    // metadata cache would otherwise fetch its range from the hub first, and the commit would
    // wait for the hub.
    batch->AddRange(TupleRange(key, key));
    context->metadataStore->Commit(batch);
    context->knownChains->Remember(fileId, std::move(record));
}

void LayoutWriteHelper::ResetLayoutState(Layout::ManagerContext* context)
{
    LayoutState& state = *context->layoutState;
    for (auto& [id, descriptor] : state.changedDescriptors)
    {
        context->descriptorCache->Put(id, *descriptor);
        // Later operations now find it in the cache, or, once it ages out, in its uploaded
        // object: the shared map holds only what no store has yet.
        if (state.pendingDescriptors)
        {
            state.pendingDescriptors->erase(id);
        }
    }
    state.changedDescriptors.clear();
    state.replacedDescriptors.clear();
    state.ownObjects.clear();
    state.rootPointer = ObjectLayout::Pointer();
}

void LayoutWriteHelper::DeleteLayout(const FileId& fileId, Layout::ManagerContext* context)
{
    if (context->layoutState != nullptr)
    {
        const ObjectLayout::Pointer stored = context->fileLayoutManager->GetRootPointer(fileId, -1);
        if (!stored.physId.is_nil())
        {
            const Logger& logger = context->GetLogger();
            if (logger.IsEnabled(LogLevel::Debug))
            {
                logger.Log(LogLevel::Debug, ">>> Add GC marker for deletion: ", stored);
            }
            context->layoutState->gcMarkers.emplace(stored, fileId);
        }
    }
    // The root first, as in the commit: a crash in between leaks objects, never marks used ones.
    if (context->metadataStore != nullptr && context->layoutKvHelper != nullptr)
    {
        // With this node's record of the file's committed chains, if it has one (not read first:
        // the read could go to the hub): nothing of the file is given back once its root is gone.
        const std::shared_ptr<TupleWriteBatch> batch = context->metadataStore->CreateWriteBatch();
        batch->Delete(context->layoutKvHelper->MakeRootPointerKey(fileId));
        batch->Delete(HeldChainCommits::MakeKey(context->nodeId, fileId));
        context->metadataStore->Commit(batch);
    }
    else
    {
        context->fileLayoutManager->DeleteLayout(fileId);
    }
    SaveGcMarkers(context);
}

void LayoutWriteHelper::SaveGcMarkers(Layout::ManagerContext* context)
{
    if (context->layoutState == nullptr)
    {
        return;
    }
    GcMarkers& markers = context->layoutState->gcMarkers;
    const Logger& logger = context->GetLogger();
    const bool debug = logger.IsEnabled(LogLevel::Debug);
    if (debug)
    {
        logger.Log(LogLevel::Debug, ">>> Saving ", markers.size(), " GC markers:");
    }
    while (!markers.empty())
    {
        const auto first = markers.begin();
        if (debug)
        {
            logger.Log(LogLevel::Debug, ">>> GC marker saved: ", first->first);
        }
        context->fileLayoutManager->MarkForGc(first->second, first->first);
        markers.erase(first);
    }
}

void LayoutWriteHelper::SeedLayoutState(LayoutState& previous, LayoutState& state)
{
    state.rootPointer = previous.rootPointer;
    // One map for the file's chain of operations, not a copy per operation: the copy grew with
    // the operations in flight and was paid at every start.
    if (!previous.pendingDescriptors)
    {
        previous.pendingDescriptors = std::make_shared<DescriptorMap>();
    }
    state.pendingDescriptors = previous.pendingDescriptors;
}

void LayoutWriteHelper::HandOverLayoutState(LayoutState& state, LayoutState& previous)
{
    previous.rootPointer = state.rootPointer;
    if (!previous.baseRoot)
    {
        previous.baseRoot = state.baseRoot;
        previous.earlierBases = state.earlierBases;
    }
    // The previous state now takes this state's root, which reaches none of the replaced ones.
    for (const ObjectLayout::DescriptorId& id : state.replacedDescriptors)
    {
        if (previous.changedDescriptors.erase(id) == 0)
        {
            previous.replacedDescriptors.insert(id);
        }
        else if (previous.pendingDescriptors)
        {
            previous.pendingDescriptors->erase(id);
        }
    }
    state.replacedDescriptors.clear();
    previous.changedDescriptors.merge(state.changedDescriptors);
    previous.ownObjects.merge(state.ownObjects);
    // Left only by an id the previous operation holds already, the same descriptor: the state
    // must not take it out of the shared map when it goes.
    state.changedDescriptors.clear();
    const Logger& logger = GetDefaultLogger();
    const bool debug = logger.IsEnabled(LogLevel::Debug);
    for (const auto& [pointer, fileId] : state.gcMarkers)
    {
        if (debug)
        {
            logger.Log(LogLevel::Debug,
                       ">>> Transfering CG marker to the previous operation: ", pointer.physId);
        }
        previous.gcMarkers.emplace(pointer, fileId);
    }
}

void LayoutWriteHelper::SerializeObject(const std::vector<ObjectLayout::Descriptor>& descriptors,
                                        const MemRange& data, MutableBuffer& objectBuffer)
{
    const ObjectLayout::SerializationContext serialization;
    if (data.GetSize() == 0)
    {
        ObjectLayout::ObjectSerializer::SerializeObject(serialization, descriptors, {},
                                                        objectBuffer, 0);
        return;
    }
    ObjectLayout::ObjectSerializer::SerializeObject(
        serialization, descriptors, std::span<const MemRange>(&data, 1), objectBuffer, 0);
}

std::uint64_t
LayoutWriteHelper::GetObjectSize(const std::vector<ObjectLayout::Descriptor>& descriptors,
                                 const MemRange& data)
{
    std::uint64_t size = ObjectLayout::ObjectHeader::Size + data.GetSize();
    for (const ObjectLayout::Descriptor& descriptor : descriptors)
    {
        size += descriptor.SerializedSize();
    }
    return size;
}

void LayoutWriteHelper::UploadObject(const boost::uuids::uuid& physId, const MemRange& object,
                                     Layout::ManagerContext* context,
                                     ObjectStoreRetryStrategy retryStrategy)
{
    context->objectStoreAccessor->PutObject(context->bucketName, context->MakeObjectKey(physId),
                                            object, retryStrategy);
}

} // namespace BlockStore
