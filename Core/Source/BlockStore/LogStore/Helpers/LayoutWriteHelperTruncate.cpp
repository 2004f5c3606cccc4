/*
 * Cuts a file's layout tree down to a given number of blocks. PrepareTruncate chooses the new
 * root, TruncateDescriptors walks the path to the last kept block and gathers the cut descriptors
 * in the shared TruncateContext, and the remaining helpers drop levels left empty or with a single
 * pointer. A rootPointer still uninitialized afterwards means that nothing changes. Otherwise an
 * empty descriptor list means that an existing pointer, or nil, becomes the root and no object is
 * written.
 */
#include "BlockStore/LogStore/Helpers/LayoutWriteHelper.h"
#include "BlockStore/LogStore/LayoutManagerContext.h"
#include "ObjectLayout/ObjectHeader.h"

#include <boost/numeric/conversion/cast.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace BlockStore {

namespace LayoutWriteHelperTruncateLocal {

// An unreadable descriptor reads as empty; a truncation that took it for empty would prune it and
// drop the blocks below it for good, so the truncation fails instead.
ObjectLayout::Descriptor GetDescriptorToCut(const ObjectLayout::Pointer& pointer,
                                            LayoutWriteHelper::TruncateContext* context)
{
    ObjectLayout::Descriptor descriptor = LayoutCommonHelper::GetDescriptorForWrite(
        pointer, context, ObjectStoreRetryStrategy::Retry);
    if (descriptor.IsEmpty())
    {
        // Refused as on the put path (throws BrokenLayoutException).
        LayoutCommonHelper::PrepareDescriptor(descriptor, pointer, context);
    }
    return descriptor;
}

} // namespace LayoutWriteHelperTruncateLocal

// The returned range is the object the caller uploads before it commits the layout. It is empty
// when nothing changed or when the new root needs no object of its own.
MemRange LayoutWriteHelper::TruncateLayout(const boost::uuids::uuid& physId, const FileId& fileId,
                                           std::uint32_t sizeInBlocks,
                                           BasicMutableBuffer* objectBuffer,
                                           Layout::ManagerContext* context)
{
    TruncateContext truncate(context, fileId, physId, objectBuffer, sizeInBlocks);
    PrepareTruncate(&truncate);
    // PrepareTruncate may already have added a GC marker for a root that then stays in use;
    // returning ahead of CommitContext keeps that marker from being committed here.
    if (truncate.rootPointer.IsUninitialized())
    {
        return MemRange();
    }
    MemRange object;
    if (!truncate.descriptors.empty())
    {
        object = LayoutCommonHelper::WriteObjectHeader(&truncate, {});
    }
    LayoutCommonHelper::CommitContext(&truncate);
    return object;
}

void LayoutWriteHelper::PrepareTruncate(TruncateContext* context)
{
    Version newVersion;
    const ObjectLayout::Pointer root = CurrentRoot(context, &newVersion);
    if (root.IsNil())
    {
        return;
    }
    LayoutCommonHelper::MarkUnusedDescriptorObject(root, context);
    if (!root.physId.is_nil())
    {
        const Logger& logger = context->managerContext->GetLogger();
        if (logger.IsEnabled(LogLevel::Debug))
        {
            logger.Log(LogLevel::Debug, ">>> Add GC marker for truncate: ", root,
                       ", blockId: ", context->sizeInBlocks);
        }
        context->markers.insert(root);
    }
    // Size 0 must be settled before TruncateDescriptors, whose sizeInBlocks - 1 would wrap around
    // to 4294967295.
    if (context->sizeInBlocks == 0)
    {
        context->rootPointer = ObjectLayout::Pointer::MakeNil(newVersion);
        return;
    }
    const std::optional<ObjectLayout::Pointer> candidate = TruncateDescriptors(root, context);
    if (!candidate)
    {
        return;
    }
    // Only in this case does the candidate's value count; with descriptors left, the new root
    // points at the object that will hold them.
    if (context->descriptors.empty())
    {
        ObjectLayout::Pointer newRoot = *candidate;
        if (newRoot.IsUninitialized())
        {
            newRoot = ObjectLayout::Pointer::MakeNil(newVersion);
        }
        // The pointer may still lead to an object written earlier, but the root carries the
        // version of this change.
        newRoot.ver = newVersion;
        context->rootPointer = newRoot;
        return;
    }
    std::uint64_t headerLength = ObjectLayout::ObjectHeader::Size;
    for (const ObjectLayout::Descriptor& descriptor : context->descriptors)
    {
        headerLength += descriptor.SerializedSize();
    }
    // Summed in 64 bits and then narrowed with a check: a length beyond 32 bits throws instead of
    // being stored cut off.
    const auto header = boost::numeric_cast<std::uint32_t>(headerLength);
    ObjectLayout::Pointer newRoot =
        ObjectLayout::Pointer::MakeDescriptor(context->physId, 0, header, newVersion);
    newRoot.noData = true;
    context->rootPointer = newRoot;
    LayoutCommonHelper::PatchHeaderSizes(header, context);
}

std::optional<ObjectLayout::Pointer>
LayoutWriteHelper::TruncateDescriptors(const ObjectLayout::Pointer& root, TruncateContext* context)
{
    if (root.IsData())
    {
        return std::nullopt;
    }
    // For a size of 5 blocks the last kept block is 4; a descriptor that finds it in slot 4 is cut
    // to 5 pointers, slots 0 to 4.
    const std::uint32_t lastKept = context->sizeInBlocks - 1;
    ObjectLayout::Pointer candidate = root;
    ObjectLayout::Pointer current = root;
    bool firstLevel = true;
    while (current.IsDescriptor())
    {
        ObjectLayout::Descriptor descriptor =
            LayoutWriteHelperTruncateLocal::GetDescriptorToCut(current, context);
        const std::int32_t slot = descriptor.GetPointerIndex(lastKept);
        const bool inside =
            slot >= 0 && static_cast<std::size_t>(slot) < descriptor.GetPointerCount();
        // Below the first level a miss is no reason to stop: the descriptor keeps its pointers,
        // and the walk ends after it.
        if (inside)
        {
            descriptor.Truncate(static_cast<std::size_t>(slot) + 1);
        }
        else if (firstLevel)
        {
            // The new end lies beyond the root's pointers.
            return std::nullopt;
        }
        firstLevel = false;
        if (descriptor.IsEmpty())
        {
            PruneEmptyDescriptors(descriptor, context);
            return CollapseRoot(candidate, context);
        }
        // A level can vanish only while no level above it has been kept, since a kept parent needs
        // this descriptor to stay below it.
        if (descriptor.GetPointerCount() == 1 && context->descriptors.empty())
        {
            // The level disappears: its single pointer becomes the root.
            candidate = descriptor.GetPointer(0);
            current = candidate;
            continue;
        }
        LayoutCommonHelper::PrepareDescriptor(descriptor, current, context);
        // The slot is now the last pointer of the cut descriptor, so only that branch can still
        // hold blocks past the end. The uninitialized pointer is no descriptor and ends the loop.
        current = inside ? descriptor.GetPointer(static_cast<std::uint16_t>(slot))
                         : ObjectLayout::Pointer();
    }
    return candidate;
}

// Works from the lowest kept descriptor upwards, finding the slot to clear by the start block of
// the child that became empty. With three kept levels, if the third is emptied too and the second
// is not, keep goes from 3 to 2 and the list is resized to 2.
void LayoutWriteHelper::PruneEmptyDescriptors(const ObjectLayout::Descriptor& emptied,
                                              TruncateContext* context)
{
    std::uint32_t startBlock = emptied.GetStartBlock();
    std::vector<ObjectLayout::Descriptor>& descriptors = context->descriptors;
    std::size_t keep = descriptors.size();
    while (keep > 0)
    {
        ObjectLayout::Descriptor& parent = descriptors[keep - 1];
        const std::int32_t slot = parent.GetPointerIndex(startBlock);
        if (slot >= 0)
        {
            parent.ClearPointer(static_cast<std::uint16_t>(slot));
        }
        if (!parent.IsEmpty())
        {
            break;
        }
        startBlock = parent.GetStartBlock();
        --keep;
    }
    descriptors.resize(keep);
}

ObjectLayout::Pointer LayoutWriteHelper::CollapseRoot(const ObjectLayout::Pointer& candidate,
                                                      TruncateContext* context)
{
    // Nothing is left of the tree; PrepareTruncate turns this uninitialized pointer into a nil
    // root.
    if (context->descriptors.empty())
    {
        return ObjectLayout::Pointer();
    }
    if (context->descriptors.front().GetPointerCount() != 1)
    {
        return candidate;
    }
    // Follows single-pointer levels down to data or to a descriptor with at least two pointers,
    // which becomes the root as it is stored.
    ObjectLayout::Pointer reached = context->descriptors.front().GetPointer(0);
    while (reached.IsDescriptor())
    {
        const ObjectLayout::Descriptor below =
            LayoutWriteHelperTruncateLocal::GetDescriptorToCut(reached, context);
        if (below.GetPointerCount() >= 2)
        {
            break;
        }
        reached = below.GetPointer(0);
    }
    // With the list empty, PrepareTruncate reuses the reached pointer and no header object is
    // written.
    context->descriptors.clear();
    return reached;
}

} // namespace BlockStore
