/*
 * Assembles the descriptors of one new object in a Context and then hands them to the write
 * operation's LayoutState. PrepareCopy and PrepareDescriptor check a fetched descriptor and append
 * it through AddDescriptor, which relinks only parents already in the list, so a parent has to go
 * in before its children. The object's bytes are written from that same list, and CommitContext
 * comes last because it moves the list away. Root and descriptor lookups consult the LayoutState
 * before storage, so a later change in the same operation builds on the earlier one. The two
 * checks at the end only inspect the descriptors passed to them.
 */
#include "BlockStore/LogStore/Helpers/LayoutCommonHelper.h"

#include "BlockStore/LogStore/Helpers/BrokenLayoutException.h"
#include "BlockStore/LogStore/Helpers/DescriptorCache.h"
#include "BlockStore/LogStore/Helpers/LayoutReadHelper.h"
#include "BlockStore/LogStore/LayoutManagerContext.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Metadata/FileLayoutManagerBase.h"
#include "ObjectLayout/ObjectHeader.h"
#include "ObjectLayout/ObjectSerializer.h"
#include "ObjectLayout/SerializationContext.h"

#include <boost/numeric/conversion/cast.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <memory>
#include <sstream>
#include <utility>

namespace BlockStore {

namespace LayoutCommonHelperLocal {

std::string Print(const ObjectLayout::Pointer& pointer)
{
    std::ostringstream stream;
    stream << pointer;
    return stream.str();
}

} // namespace LayoutCommonHelperLocal

bool GcMarkerOrder::operator()(const ObjectLayout::Pointer& left,
                               const ObjectLayout::Pointer& right) const
{
    // Id bytes compare as signed values, so the order differs from a plain byte comparison: 0x80
    // is -128 and sorts before 0x00, and 0x7f sorts last.
    for (std::size_t i = 0; i < left.physId.size(); ++i)
    {
        const auto l = static_cast<std::int8_t>(left.physId.data[i]);
        const auto r = static_cast<std::int8_t>(right.physId.data[i]);
        if (l != r)
        {
            return l < r;
        }
    }
    // Reached only when all the id bytes are equal. The noData flag is not part of the key, so two
    // pointers that differ in nothing else count as one marker in a set.
    const auto key = [](const ObjectLayout::Pointer& pointer) {
        return std::make_tuple(static_cast<std::uint8_t>(pointer.type),
                               static_cast<std::uint32_t>(pointer.ver.GetNodeId()),
                               pointer.ver.GetCounter(), pointer.data.offset, pointer.data.size);
    };
    return key(left) < key(right);
}

std::uint16_t LayoutCommonHelper::PrepareDescriptor(const ObjectLayout::Descriptor& descriptor,
                                                    const ObjectLayout::Pointer& reachedThrough,
                                                    Context* context)
{
    if (descriptor.IsEmpty())
    {
        THROW_EXCEPTION(BrokenLayoutException("Broken descriptor layout chain detected"),
                        "opId=", context->managerContext->operationId,
                        "logicalId=", context->logicalId,
                        "pointer=", LayoutCommonHelperLocal::Print(reachedThrough));
    }
    // A file may read through another file's tree (a conflicted copy's source does), but a
    // change built on it would go wrong: the copy, another file's, is not relinked into the new
    // object nor given the block, and the markers would name objects the other file still reads.
    if (descriptor.GetFileId() != context->logicalId)
    {
        THROW_EXCEPTION(BrokenLayoutException("Layout path holds another file's descriptor"),
                        "opId=", context->managerContext->operationId,
                        "logicalId=", context->logicalId,
                        "descriptorFileId=", descriptor.GetFileId(),
                        "pointer=", LayoutCommonHelperLocal::Print(reachedThrough));
    }
    return AddDescriptor(descriptor, context);
}

std::uint16_t LayoutCommonHelper::PrepareCopy(const ObjectLayout::Descriptor& descriptor,
                                              const ObjectLayout::Pointer& reachedThrough,
                                              Context* context)
{
    // The checks run first: when they throw, copiedFrom is left as it was.
    const std::uint16_t index = PrepareDescriptor(descriptor, reachedThrough, context);
    // A descriptor reached inside the new object is not replaced by this change. Recording it
    // would make CommitContext list one of the new object's own ids among the replaced
    // descriptors.
    if (reachedThrough.physId != context->physId)
    {
        context->copiedFrom.push_back({reachedThrough.physId, reachedThrough.descr.index});
    }
    return index;
}

std::uint16_t LayoutCommonHelper::AddDescriptor(const ObjectLayout::Descriptor& descriptor,
                                                Context* context)
{
    // Indexes are 16 bits wide: with 65535 entries the next one still gets index 65535, and with
    // 65536 the cast below would wrap to 0 and name the wrong descriptor.
    if (context->descriptors.size() > 65535)
    {
        throw boost::numeric::positive_overflow();
    }
    const auto index = static_cast<std::uint16_t>(context->descriptors.size());
    context->descriptors.push_back(descriptor);
    const ObjectLayout::Descriptor& added = context->descriptors.back();
    const std::uint32_t startBlock = added.GetStartBlock();
    const std::uint8_t parentLevel = added.GetLevel() + 1;
    const FileId fileId = added.GetFileId();
    // The new entry is in the list too but cannot match, being one level below parentLevel.
    // Nothing is appended during the loop, so the reference to it stays valid.
    for (ObjectLayout::Descriptor& parent : context->descriptors)
    {
        if (parent.GetFileId() == fileId && parent.GetLevel() == parentLevel)
        {
            // The last argument, the header size, stays 0 here because the header's length depends
            // on descriptors still to be added; PatchHeaderSizes fills it in.
            parent.SetDescriptorPointerForBlock(startBlock, context->physId, index, 0);
        }
    }
    return index;
}

ObjectLayout::Descriptor
LayoutCommonHelper::GetDescriptorForWrite(const ObjectLayout::Pointer& pointer, Context* context,
                                          ObjectStoreRetryStrategy retryStrategy)
{
    if (pointer.physId == context->physId)
    {
        // The new object's descriptors exist only in this list until CommitContext, so no other
        // source is asked. After CommitContext the list is empty, and at() throws
        // std::out_of_range for such a pointer.
        return context->descriptors.at(pointer.descr.index);
    }
    const ObjectLayout::DescriptorId id{pointer.physId, pointer.descr.index};
    Layout::ManagerContext* manager = context->managerContext;
    ObjectLayout::Descriptor cached = LookUpDescriptor(*manager->descriptorCache, id);
    if (!cached.IsEmpty())
    {
        return cached;
    }
    // CommitContext creates this map on its first call, so it is null until then. Looking here
    // finds the descriptors of earlier changes in this operation without a load.
    if (manager->layoutState != nullptr && manager->layoutState->pendingDescriptors)
    {
        const DescriptorMap& pending = *manager->layoutState->pendingDescriptors;
        const auto found = pending.find(id);
        if (found != pending.end())
        {
            return *found->second;
        }
    }
    return LayoutReadHelper::LoadDescriptor(pointer, manager, retryStrategy);
}

ObjectLayout::Pointer LayoutCommonHelper::GetContextRoot(const Context* context)
{
    return context->rootPointer;
}

void LayoutCommonHelper::SetContextRoot(const ObjectLayout::Pointer& pointer, Context* context)
{
    context->rootPointer = pointer;
}

ObjectLayout::Pointer LayoutCommonHelper::GetCurrentRootPointer(const FileId& fileId,
                                                                const Context* context)
{
    const Layout::ManagerContext* manager = context->managerContext;
    // CommitContext sets this root, so the second change of an operation starts from the result of
    // the first and not from the stored root, which does not include it yet.
    if (manager->layoutState != nullptr && !manager->layoutState->rootPointer.IsUninitialized())
    {
        return manager->layoutState->rootPointer;
    }
    return manager->fileLayoutManager->GetRootPointer(fileId, -1);
}

// Must run after the last AddDescriptor, which writes 0 into the parents it relinks, and before
// the object is serialised, since the bytes take the descriptors as they stand at that moment.
void LayoutCommonHelper::PatchHeaderSizes(std::uint32_t headerLength, Context* context)
{
    for (ObjectLayout::Descriptor& descriptor : context->descriptors)
    {
        // Descriptors at level 1 point at data, which has no header size to set; only higher
        // levels point at other descriptors.
        if (descriptor.GetLevel() <= 1)
        {
            continue;
        }
        for (std::size_t slot = 0; slot < descriptor.GetPointerCount(); ++slot)
        {
            ObjectLayout::Pointer pointer = descriptor.GetPointer(static_cast<std::uint16_t>(slot));
            if (!pointer.IsUninitialized() && pointer.physId == context->physId)
            {
                pointer.descr.headerSize = headerLength;
                // The pointer read above is a local copy, so the change has to be stored back into
                // its slot.
                descriptor.SetPointer(static_cast<std::uint16_t>(slot), pointer);
            }
        }
    }
}

MemRange LayoutCommonHelper::WriteObjectHeader(Context* context,
                                               const std::vector<const Block*>& blocks)
{
    std::vector<MemRange> images;
    images.reserve(blocks.size());
    for (const Block* block : blocks)
    {
        images.push_back(block->buffer.GetRawBuffer().GetMemRange());
    }
    std::uint32_t headerSize = 0;
    const std::size_t end = ObjectLayout::ObjectSerializer::SerializeObject(
        ObjectLayout::SerializationContext(), context->descriptors, images, *context->objectBuffer,
        0, &headerSize);
    LogStorePerformance* performance = context->managerContext->performance;
    ++performance->totalLayoutWrites;
    // Only the header's bytes are counted, not the blocks' images, and WriteObject counts the same
    // way.
    performance->totalLayoutBytesWritten += headerSize;
    return MemRange(context->objectBuffer->GetBegin(), end);
}

MemRange LayoutCommonHelper::WriteObject(Context* context, Block& block)
{
    BasicMutableBuffer room = block.buffer.GetFrontRoom();
    std::size_t headerSize = ObjectLayout::ObjectHeader::Size;
    for (const ObjectLayout::Descriptor& descriptor : context->descriptors)
    {
        headerSize += descriptor.SerializedSize();
    }
    // The size test also protects the subtraction below: with a room of 4096 bytes and a header of
    // 300 the offset is 3796, while a header of 5000 would wrap the unsigned result.
    if (context->descriptors.empty() || headerSize > room.GetSize())
    {
        return WriteObjectHeader(context, {&block});
    }
    const std::size_t offset = room.GetSize() - headerSize;
    const std::size_t end = ObjectLayout::ObjectSerializer::SerializeLayout(
        ObjectLayout::SerializationContext(), context->descriptors, room, offset);
    // Header and raw image form one range only if they touch. If the sizes summed above disagreed
    // with what was serialised, there would be a gap or an overlap, so the write is refused.
    if (end != room.GetSize())
    {
        THROW_EXCEPTION(AssertionFailedException("Object header does not end at its block"),
                        headerSize, end - offset);
    }
    LogStorePerformance* performance = context->managerContext->performance;
    ++performance->totalLayoutWrites;
    performance->totalLayoutBytesWritten += headerSize;
    return MemRange(room.GetData() + offset, headerSize + block.buffer.GetRawBuffer().GetSize());
}

void LayoutCommonHelper::CommitContext(Context* context)
{
    // Requires a layout state: the pointer is dereferenced without a test, unlike in the lookups
    // above.
    Layout::ManagerContext* manager = context->managerContext;
    LayoutState& state = *manager->layoutState;
    // PlaceDataPointer refuses a copied path that leaves the new object: the new root reaches
    // the copies and none of what they were copied from.
    state.replacedDescriptors.insert(context->copiedFrom.begin(), context->copiedFrom.end());
    context->copiedFrom.clear();
    if (!state.pendingDescriptors)
    {
        state.pendingDescriptors = std::make_shared<DescriptorMap>();
    }
    for (std::size_t index = 0; index < context->descriptors.size(); ++index)
    {
        const ObjectLayout::DescriptorId id{context->physId, static_cast<std::uint32_t>(index)};
        auto descriptor = std::make_shared<const ObjectLayout::Descriptor>(
            std::move(context->descriptors[index]));
        // Both maps share one immutable descriptor. The pointer is copied into the first map and
        // moved into the second, so the order of these two lines matters.
        state.pendingDescriptors->try_emplace(id, descriptor);
        state.changedDescriptors.try_emplace(id, std::move(descriptor));
    }
    state.rootPointer = context->rootPointer;
    state.ownObjects.insert(context->physId);
    const Logger& logger = manager->GetLogger();
    const bool debug = logger.IsEnabled(LogLevel::Debug);
    for (const ObjectLayout::Pointer& marker : context->markers)
    {
        if (debug)
        {
            logger.Log(LogLevel::Debug, ">>> CG marker processed: ", marker.physId);
        }
        state.gcMarkers.emplace(marker, context->logicalId);
    }
    // The descriptors were moved from and must not be read again. The context keeps its object id
    // and logical id; what was assembled is gone.
    context->descriptors.clear();
    context->rootPointer = ObjectLayout::Pointer();
    context->markers.clear();
}

void LayoutCommonHelper::MarkUnusedDescriptorObject(const ObjectLayout::Pointer& root,
                                                    Context* context)
{
    // A root whose object also holds data is left alone, as that object is still in use for its
    // blocks.
    if (!root.noData)
    {
        return;
    }
    const ObjectLayout::Pointer marker = ObjectLayout::Pointer::MakeData(root.physId, 0, 0, {});
    const Logger& logger = context->managerContext->GetLogger();
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug,
                   ">>> Add GC marker for unused descriptor-only object: ", marker);
    }
    // The marker reaches the layout state only with the next CommitContext of this context.
    // Marking the same object twice leaves one entry, since both markers compare equal.
    context->markers.insert(marker);
}

int LayoutCommonHelper::CheckObjectConsistency(
    const boost::uuids::uuid& physId, const std::vector<ObjectLayout::Descriptor>& descriptors)
{
    for (const ObjectLayout::Descriptor& descriptor : descriptors)
    {
        // Reset for each descriptor: two descriptors may each hold one pointer into the object,
        // but one descriptor may not hold two.
        bool seen = false;
        for (const ObjectLayout::Pointer& pointer : descriptor.GetPointers())
        {
            // Pointers into other objects are skipped unchecked, because their targets are not in
            // the given list.
            if (pointer.physId != physId || pointer.IsUninitialized())
            {
                continue;
            }
            if (seen)
            {
                return 1;
            }
            seen = true;
            if (pointer.IsDescriptor())
            {
                if (descriptor.GetLevel() == 1)
                {
                    return 2;
                }
                if (pointer.descr.index >= descriptors.size())
                {
                    return 3;
                }
                const ObjectLayout::Descriptor& target = descriptors[pointer.descr.index];
                if (target.GetLevel() + 1 != descriptor.GetLevel())
                {
                    return 4;
                }
                const std::uint64_t start = descriptor.GetStartBlock();
                const std::uint64_t capacity =
                    ObjectLayout::Descriptor::CalculateDescriptorCapacity(descriptor.GetLevel());
                // The range is half open: with a start of 1000 and a capacity of 100, a target
                // starting at 1099 passes and one at 1100 fails. The 64-bit types keep the sum
                // from wrapping at 32 bits.
                if (target.GetStartBlock() < start || target.GetStartBlock() >= start + capacity)
                {
                    return 5;
                }
            }
            else if (pointer.IsData() && descriptor.GetLevel() != 1)
            {
                return 2;
            }
        }
    }
    return 0;
}

std::uint64_t
LayoutCommonHelper::GetDataAreaLength(const boost::uuids::uuid& physId,
                                      const std::vector<ObjectLayout::Descriptor>& descriptors,
                                      std::uint64_t start)
{
    std::uint64_t end = 0;
    for (const ObjectLayout::Descriptor& descriptor : descriptors)
    {
        for (const ObjectLayout::Pointer& pointer : descriptor.GetPointers())
        {
            if (pointer.IsData() && pointer.physId == physId)
            {
                // Widened before the addition so that the sum is formed in 64 bits. Pointers may
                // come in any order, hence the running maximum.
                end = std::max(end, std::uint64_t{pointer.data.offset} + pointer.data.size);
            }
        }
    }
    // Data ending at 5096 with a start of 300 gives 4796. The comparison keeps the unsigned
    // difference from wrapping when the object has no data or it ends before the start.
    return end > start ? end - start : 0;
}

} // namespace BlockStore
