#include "BlockStore/LogStore/Helpers/LayoutWriteHelper.h"

#include "BlockStore/LogStore/LayoutManagerContext.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <boost/numeric/conversion/cast.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace BlockStore {

namespace LayoutWriteHelperLocal {

ObjectStoreRetryStrategy RetryStrategyOf(const PutRequest* request)
{
    return request->HasFlag(PutRequest::ONE_ATTEMPT) ? ObjectStoreRetryStrategy::None
                                                     : ObjectStoreRetryStrategy::Retry;
}

} // namespace LayoutWriteHelperLocal

MemRange LayoutWriteHelper::PrepareWrite(const boost::uuids::uuid& physId, PutRequest* request,
                                         BasicMutableBuffer* objectBuffer,
                                         Layout::ManagerContext* context)
{
    WriteContext write(context, request, physId, objectBuffer);
    PrepareLayout(&write);
    return FinishWrite(&write);
}

MemRange LayoutWriteHelper::FinishWrite(WriteContext* context)
{
    const MemRange object =
        LayoutCommonHelper::WriteObject(context, context->request->blocks.front());
    LayoutCommonHelper::CommitContext(context);
    return object;
}

ObjectLayout::Pointer LayoutWriteHelper::CurrentRoot(LayoutCommonHelper::Context* context,
                                                     Version* newVersion)
{
    const ObjectLayout::Pointer root =
        LayoutCommonHelper::GetCurrentRootPointer(context->logicalId, context);
    *newVersion = Version(context->managerContext->nodeId, root.ver.GetCounter() + 1);
    return root;
}

void LayoutWriteHelper::PrepareLayout(WriteContext* context)
{
    // A request without blocks is refused as an empty one rather than read past its end.
    if (context->request->blocks.empty() || context->request->blocks.front().buffer.GetSize() == 0)
    {
        THROW_EXCEPTION(InvalidArgumentException(),
                        "Given PutRequest should not contain empty blocks!");
    }
    const Block& first = context->request->blocks.front();
    Version newVersion;
    const ObjectLayout::Pointer root = CurrentRoot(context, &newVersion);
    LayoutCommonHelper::MarkUnusedDescriptorObject(root, context);

    const auto block = static_cast<std::uint32_t>(first.index);
    std::int32_t rootIndex = -1;
    if (root.IsDescriptor())
    {
        rootIndex = CopyPath(root, block, context,
                             LayoutWriteHelperLocal::RetryStrategyOf(context->request));
    }
    else if (root.IsData() && block == 0)
    {
        const Logger& logger = context->managerContext->GetLogger();
        if (logger.IsEnabled(LogLevel::Debug))
        {
            logger.Log(LogLevel::Debug,
                       ">>> Add GC marker for rewrite single-block file: ", root.physId);
        }
        context->markers.insert(root);
    }
    rootIndex = GrowRoot(rootIndex, root, block, context);
    PlaceDataPointer(rootIndex, block, context);
    SetNewRoot(rootIndex, newVersion, context);
    FinishObjectLayout(context);
}

std::int32_t LayoutWriteHelper::CopyPath(const ObjectLayout::Pointer& root, std::uint32_t block,
                                         WriteContext* context,
                                         ObjectStoreRetryStrategy retryStrategy)
{
    ObjectLayout::Pointer current = root;
    std::uint8_t parentLevel = 0;
    std::int32_t result = -1;
    while (current.IsDescriptor())
    {
        ObjectLayout::Descriptor descriptor =
            LayoutCommonHelper::GetDescriptorForWrite(current, context, retryStrategy);
        if (descriptor.IsEmpty())
        {
            // Unreadable: refused here, before its missing level could pass for a gap.
            LayoutCommonHelper::PrepareDescriptor(descriptor, current, context);
        }
        bool copy = true;
        if (parentLevel > descriptor.GetLevel() + 1)
        {
            // The tree grew above this descriptor and left a gap: close one level of it.
            ObjectLayout::Descriptor between(parentLevel - 1, context->logicalId, 0);
            between.Append(current);
            descriptor = std::move(between);
            copy = false;
        }
        const std::int32_t slot = descriptor.GetPointerIndex(block);
        ObjectLayout::Pointer next;
        if (slot >= 0)
        {
            next = descriptor.GetPointer(static_cast<std::uint16_t>(slot));
            const std::uint16_t index =
                copy ? LayoutCommonHelper::PrepareCopy(descriptor, current, context)
                     : LayoutCommonHelper::PrepareDescriptor(descriptor, current, context);
            if (result < 0)
            {
                result = index;
            }
        }
        parentLevel = descriptor.GetLevel();
        current = next;
    }
    return result;
}

std::int32_t LayoutWriteHelper::GrowRoot(std::int32_t rootIndex, const ObjectLayout::Pointer& root,
                                         std::uint32_t block, WriteContext* context)
{
    if (rootIndex >= 0 || block == 0)
    {
        return rootIndex;
    }
    const std::uint8_t level = ObjectLayout::Descriptor::CalculateLevel(block);
    ObjectLayout::Descriptor grown(level, context->logicalId, 0);
    if (level == 1)
    {
        if (root.IsData())
        {
            grown.Append(root);
        }
    }
    else
    {
        // A one-block object also holds a level-1 descriptor for its block, at index 0.
        ObjectLayout::Pointer child =
            root.IsData()
                ? ObjectLayout::Pointer::MakeDescriptor(root.physId, 0, root.data.offset, Version())
                : root;
        child.ver = Version();
        child.noData = false;
        if (child.IsDescriptor())
        {
            grown.Append(child);
        }
    }
    return LayoutCommonHelper::AddDescriptor(grown, context);
}

void LayoutWriteHelper::PlaceDataPointer(std::int32_t rootIndex, std::uint32_t block,
                                         WriteContext* context)
{
    const ObjectLayout::Pointer placeholder =
        ObjectLayout::Pointer::MakeData(context->physId, 0, 0, Version());
    if (rootIndex < 0)
    {
        ObjectLayout::Descriptor single(1, context->logicalId, 0);
        MarkReplacedPointer(single, static_cast<std::uint16_t>(block), context);
        single.SetPointer(static_cast<std::uint16_t>(block), placeholder);
        LayoutCommonHelper::AddDescriptor(single, context);
        return;
    }
    auto index = static_cast<std::uint16_t>(rootIndex);
    while (context->descriptors[index].GetLevel() > 1)
    {
        const ObjectLayout::Pointer child = context->descriptors[index].GetPointerForBlock(block);
        if (child.IsUninitialized())
        {
            index = AddChildDescriptor(index, block, context);
            continue;
        }
        // The path was copied into the new object and relinked, so a stored pointer on it can
        // only lead there.
        if (child.physId != context->physId || child.descr.index >= context->descriptors.size())
        {
            THROW_EXCEPTION(AssertionFailedException("Copied layout path leaves the new object"),
                            "opId=", context->managerContext->operationId, "block=", block);
        }
        index = static_cast<std::uint16_t>(child.descr.index);
    }
    ObjectLayout::Descriptor& leaf = context->descriptors[index];
    const auto slot = static_cast<std::uint16_t>(block - leaf.GetStartBlock());
    MarkReplacedPointer(leaf, slot, context);
    leaf.SetPointer(slot, placeholder);
}

std::uint16_t LayoutWriteHelper::AddChildDescriptor(std::uint16_t parentIndex, std::uint32_t block,
                                                    WriteContext* context)
{
    ObjectLayout::Descriptor& parent = context->descriptors[parentIndex];
    const std::uint64_t granularity = parent.GetPointerGranularity();
    const auto slot =
        boost::numeric_cast<std::uint16_t>((block - parent.GetStartBlock()) / granularity);
    const auto childIndex = boost::numeric_cast<std::uint16_t>(context->descriptors.size());
    parent.SetPointer(slot,
                      ObjectLayout::Pointer::MakeDescriptor(context->physId, childIndex, 0, {}));
    const ObjectLayout::Descriptor child(
        parent.GetLevel() - 1, context->logicalId,
        static_cast<std::uint32_t>(parent.GetStartBlock() + granularity * slot));
    return LayoutCommonHelper::AddDescriptor(child, context);
}

void LayoutWriteHelper::MarkReplacedPointer(const ObjectLayout::Descriptor& descriptor,
                                            std::uint16_t slot,
                                            LayoutCommonHelper::Context* context)
{
    if (slot >= descriptor.GetPointerCount())
    {
        return;
    }
    const ObjectLayout::Pointer replaced = descriptor.GetPointer(slot);
    if (replaced.IsUninitialized())
    {
        return;
    }
    context->markers.insert(replaced);
    const Logger& logger = context->managerContext->GetLogger();
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, ">>> Add GC marker for block replace: ", replaced,
                   " index=", slot, " level=", static_cast<int>(descriptor.GetLevel()));
    }
}

void LayoutWriteHelper::SetNewRoot(std::int32_t rootIndex, const Version& newVersion,
                                   WriteContext* context)
{
    LayoutCommonHelper::SetContextRoot(
        rootIndex >= 0 ? ObjectLayout::Pointer::MakeDescriptor(
                             context->physId, static_cast<std::uint32_t>(rootIndex), 0, newVersion)
                       : ObjectLayout::Pointer::MakeData(context->physId, 0, 0, newVersion),
        context);
    context->request->versions.push_back(BlockVersion{
        static_cast<std::uint32_t>(context->request->blocks.front().index), newVersion});
}

void LayoutWriteHelper::FinishObjectLayout(WriteContext* context)
{
    std::uint64_t headerLength = ObjectLayout::ObjectHeader::Size;
    for (const ObjectLayout::Descriptor& descriptor : context->descriptors)
    {
        headerLength += descriptor.SerializedSize();
    }
    const auto header = boost::numeric_cast<std::uint32_t>(headerLength);
    LayoutCommonHelper::PatchHeaderSizes(header, context);

    const Block& first = context->request->blocks.front();
    const auto storedSize =
        boost::numeric_cast<std::uint32_t>(first.buffer.GetRawBuffer().GetSize());
    const auto block = static_cast<std::uint32_t>(first.index);
    for (ObjectLayout::Descriptor& descriptor : context->descriptors)
    {
        if (descriptor.GetLevel() == 1 && descriptor.GetFileId() == context->logicalId &&
            descriptor.GetPointerForBlock(block).IsData())
        {
            descriptor.SetDataPointerForBlock(block, context->physId, header, storedSize,
                                              context->rootPointer.ver);
            break;
        }
    }
    if (context->rootPointer.IsDescriptor())
    {
        context->rootPointer.descr.headerSize = header;
    }
    else if (context->rootPointer.IsData())
    {
        context->rootPointer.data = {header, storedSize};
    }
}

} // namespace BlockStore
