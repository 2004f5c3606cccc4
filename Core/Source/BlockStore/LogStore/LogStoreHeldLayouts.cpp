#include "Actors/Mutex.h"
#include "BlockStore/Common/HeldLayoutOutdatedException.h"
#include "BlockStore/Common/MetadataOperationUtils.h"
#include "BlockStore/LogStore/HeldChainCommits.h"
#include "BlockStore/LogStore/Helpers/LayoutWriteHelper.h"
#include "BlockStore/LogStore/LayoutManagerContext.h"
#include "BlockStore/LogStore/LogStore.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "Common/Tuple/Tuple.h"
#include "Metadata/KvHelpers/PointerEncoding.h"

#include <exception>
#include <string>
#include <vector>

namespace BlockStore {

namespace LogStoreHeldLayoutsLocal {

// The first element of an encoded held layout; a later form takes another.
constexpr std::uint8_t heldLayoutForm = 1;

// (uint8 form, the root's stored pointer form P, the base's P, the lineage's P[, own]) as bytes,
// where own is a tuple of the P of each marker that names a part of the chain's own objects,
// which a comparison of the root with the base cannot find again. Written only when there is
// such a marker: otherwise the bytes are those of a version without it.
std::string EncodeHeldLayout(const LayoutState& held)
{
    PointerEncoding::Buffer rootBuffer;
    PointerEncoding::Buffer baseBuffer;
    PointerEncoding::Buffer lineageBuffer;
    Tuple encoded;
    encoded.Append(TupleElement::FromUInt8(heldLayoutForm));
    encoded.Append(
        TupleElement::FromConstTuple(PointerEncoding::Encode(held.rootPointer, rootBuffer)));
    encoded.Append(
        TupleElement::FromConstTuple(PointerEncoding::Encode(*held.baseRoot, baseBuffer)));
    encoded.Append(
        TupleElement::FromConstTuple(PointerEncoding::Encode(*held.lineage, lineageBuffer)));
    Tuple own;
    bool anyOwn = false;
    for (const auto& marker : held.gcMarkers)
    {
        if (held.ownObjects.contains(marker.first.physId))
        {
            PointerEncoding::Buffer buffer;
            own.Append(TupleElement::FromConstTuple(PointerEncoding::Encode(marker.first, buffer)));
            anyOwn = true;
        }
    }
    if (anyOwn)
    {
        encoded.Append(TupleElement::FromConstTuple(own));
    }
    return std::string(encoded.GetData(), encoded.GetSize());
}

struct DecodedHeldLayout
{
    ObjectLayout::Pointer root;
    ObjectLayout::Pointer base;
    ObjectLayout::Pointer lineage;
    // The markers of the chain's own parts; none in a layout reported without them.
    std::vector<ObjectLayout::Pointer> ownMarkers;
};

// Throws InvalidArgumentException "Not a held layout" for bytes EncodeHeldLayout did not write. A
// layout reported without its lineage (by an earlier version) is a chain of its own, named by its
// root.
DecodedHeldLayout DecodeHeldLayout(const std::string& bytes)
{
    try
    {
        const ConstTuple encoded(bytes);
        const std::uint64_t count = encoded.Count();
        const auto isPointer = [&encoded](std::uint64_t index) {
            return encoded.Get(index).GetType() == TupleElementType::Tuple;
        };
        if (count >= 3 && count <= 5 && encoded.Get(0).GetType() == TupleElementType::UInt8 &&
            encoded.Get(0).ScalarAsUint64() == heldLayoutForm && isPointer(1) && isPointer(2) &&
            (count == 3 || isPointer(3)) && (count < 5 || isPointer(4)))
        {
            DecodedHeldLayout decoded;
            decoded.root = PointerEncoding::Decode(ConstTuple(encoded.Get(1).AsMemRange()));
            decoded.base = PointerEncoding::Decode(ConstTuple(encoded.Get(2).AsMemRange()));
            decoded.lineage = count >= 4
                                  ? PointerEncoding::Decode(ConstTuple(encoded.Get(3).AsMemRange()))
                                  : decoded.root;
            bool markersSound = true;
            if (count == 5)
            {
                const ConstTuple own(encoded.Get(4).AsMemRange());
                for (std::uint64_t index = 0; index < own.Count(); ++index)
                {
                    const TupleElement element = own.Get(index);
                    const ObjectLayout::Pointer marker =
                        element.GetType() == TupleElementType::Tuple
                            ? PointerEncoding::Decode(ConstTuple(element.AsMemRange()))
                            : ObjectLayout::Pointer();
                    markersSound = markersSound && !marker.IsUninitialized() && !marker.IsNil();
                    decoded.ownMarkers.push_back(marker);
                }
            }
            if (!decoded.root.IsUninitialized() && !decoded.lineage.IsUninitialized() &&
                markersSound)
            {
                return decoded;
            }
        }
    }
    catch (const std::exception&)
    {
        // Said below, in the same words as any other malformed layout.
    }
    THROW_EXCEPTION(InvalidArgumentException("Not a held layout"), bytes.size());
}

} // namespace LogStoreHeldLayoutsLocal

void LogStore::ReportHeldLayout(PutRequest* request, WriteOperation& operation)
{
    const FileId& id = request->objectId;
    Mutex* mutex = operation.GetMutex();
    mutex->Lock();
    const ScopedAction unlock([mutex] { mutex->Unlock(); });
    LayoutState* held = operationSet->GetHeldLayout(id);
    if (held != nullptr && !held->rootPointer.IsUninitialized() && !held->baseRoot)
    {
        // Under the file's mutex, and while the file holds changes, no commit of the file changes
        // its stored root: that root is the one the held changes build on.
        const ObjectLayout::Pointer stored = fileLayoutManager->GetRootPointer(id, -1);
        // A stop drops what is held without the mutex.
        held = operationSet->GetHeldLayout(id);
        if (held != nullptr && !held->baseRoot)
        {
            held->baseRoot = stored;
        }
    }
    if (held == nullptr || held->rootPointer.IsUninitialized() || !held->baseRoot)
    {
        return;
    }
    if (!held->lineage)
    {
        // A fresh object's pointer: no other chain, of this run or an earlier one, has it.
        held->lineage = held->rootPointer;
    }
    request->heldLayout = LogStoreHeldLayoutsLocal::EncodeHeldLayout(*held);
    request->heldSequence = ++heldReports;
}

void LogStore::ResumeHeldLayout(PutRequest* request)
{
    const FileId& id = request->objectId;
    if (!MetadataOperationUtils::IsMetadataOnlyRequest(*request))
    {
        THROW_EXCEPTION(InvalidArgumentException("A held layout resumes with a metadata-only put"),
                        *request);
    }
    const LogStoreHeldLayoutsLocal::DecodedHeldLayout given =
        LogStoreHeldLayoutsLocal::DecodeHeldLayout(request->heldLayout);
    WriteOperation operation(id, WriteOperation::Kind::Put, operationSet.get());
    operation.SetDefersCommit(true);
    try
    {
        operation.StartLocked([&] {
            // Alone: an operation of the file would build on the stored root, not on this one.
            const OperationSet::ObjectContext* context = operationSet->GetObjectContext(id);
            if (context->running.size() != 1 || !context->queued.empty() ||
                !context->finished.empty())
            {
                THROW_EXCEPTION(InvalidStateException("The file has write operations running"), id);
            }
            const LayoutState* held = operationSet->GetHeldLayout(id);
            if (held != nullptr && held->lineage &&
                PointsToSamePlace(*held->lineage, given.lineage))
            {
                // Never dropped, or built again by puts that started from it: kept as it is (the
                // operation started from it and holds it back unchanged).
                return;
            }
            const ObjectLayout::Pointer stored = fileLayoutManager->GetRootPointer(id, -1);
            // Committed before the layout's reporter heard of it, alone or with later puts of its
            // chain; what is held builds on it. The record of this node's last commits of chains
            // of the file tells it also after a restart, once another node's commit replaced the
            // root stored then (and perhaps cut what the chain added). Read only once the stored
            // root has moved on from the layout's base, which no commit leaves in place.
            const auto committedByRecord = [&] {
                HeldChainCommits::Record record =
                    HeldChainCommits::Read(*layoutRecords, nodeId, id);
                const bool covers =
                    HeldChainCommits::Covers(record, given.root, given.base, given.lineage);
                if (!record.empty())
                {
                    knownChains.Remember(id, std::move(record));
                }
                return covers;
            };
            if (PointsToSamePlace(stored, given.root) ||
                operationSet->IsChainCommitted(id, given.lineage) ||
                (!PointsToSamePlace(stored, given.base) && committedByRecord()))
            {
                request->heldLayoutCommitted = true;
                operation.SetDefersCommit(held != nullptr);
                return;
            }
            LayoutState* state = operation.GetLayoutState();
            const ObjectLayout::Pointer seededRoot = state->rootPointer;
            const std::shared_ptr<DescriptorMap> seededDescriptors = state->pendingDescriptors;
            state->pendingDescriptors.reset();
            state->rootPointer = given.root;
            state->baseRoot = given.base;
            state->lineage = given.lineage;
            for (const ObjectLayout::Pointer& marker : given.ownMarkers)
            {
                state->gcMarkers.emplace(marker, id);
                state->ownObjects.insert(marker.physId);
            }
            Layout::ManagerContext layout = MakeManagerContext(&operation);
            const auto restoreSeeded = [&] {
                state->rootPointer = seededRoot;
                state->pendingDescriptors = seededDescriptors;
                state->baseRoot.reset();
                state->earlierBases.clear();
                state->lineage.reset();
            };
            if (!stored.IsUninitialized() && stored.ver.GetNodeId() == nodeId &&
                !PointsToSamePlace(stored, given.base) &&
                LayoutWriteHelper::ReadsChainBlock(id, stored, &layout))
            {
                // This node's commit took the chain in, with later puts of the chain or applied
                // onto another node's commit, and a restart forgot it: committed as above, and
                // that commit saved the chain's markers.
                request->heldLayoutCommitted = true;
                restoreSeeded();
                operation.SetDefersCommit(held != nullptr);
                return;
            }
            LayoutWriteHelper::MarkReplacedByChain(id, &layout);
            if (!PointsToSamePlace(stored, given.base))
            {
                if (stored.IsUninitialized())
                {
                    THROW_EXCEPTION(HeldLayoutOutdatedException(
                                        "The file's stored layout was deleted since the held "
                                        "layout's base"),
                                    id);
                }
                if (stored.ver.GetNodeId() == nodeId)
                {
                    // This node's own later commit, which no record tells took the layout in: a
                    // given-back layout goes below before anything else of its file, so that
                    // commit was built without it after it was dropped, or took it in and had it
                    // replaced in the record by two later chains (and may have cut its blocks,
                    // which a rebase could not tell from blocks never there).
                    THROW_EXCEPTION(HeldLayoutOutdatedException(
                                        "The stored layout was committed by this node since the "
                                        "held layout's base"),
                                    id);
                }
                // Another node's commit moved the stored root on: the given blocks are applied
                // onto it, so that neither side's blocks are lost and this node reads both. A
                // block that commit changed too, or cut, keeps what it stored: it came after the
                // given puts.
                if (LayoutWriteHelper::RebaseLayout(
                        id, stored, LayoutWriteHelper::RebaseConflicts::StoredWins, &layout) ==
                    LayoutWriteHelper::RebaseOutcome::CommittedBefore)
                {
                    request->heldLayoutCommitted = true;
                    restoreSeeded();
                    operation.SetDefersCommit(held != nullptr);
                    return;
                }
            }
            if (held != nullptr)
            {
                // Built on the stored root by puts after what was held had been dropped (a failed
                // commit, a stop): committed, it would leave the given layout's blocks named by no
                // layout. Dropped instead; its puts' caller sends their blocks again.
                GetLogger().Log(LogLevel::Warning, "The held layout of ", id,
                                " that does not build on the one given back is dropped");
                operationSet->TakeHeldLayout(id);
                request->heldLayoutReplaced = true;
            }
        });
    }
    catch (const std::exception& error)
    {
        operation.Complete(error);
        throw;
    }
    CommitOperation(operation);
}

} // namespace BlockStore
