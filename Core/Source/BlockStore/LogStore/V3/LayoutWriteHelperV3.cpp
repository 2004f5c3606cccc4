/*
 * Builds the object layout for one put: it copies the descriptors on the path to the written block
 * and adds levels above that copy when the block lies beyond its reach. PrepareWrite gathers its
 * arguments in a WriteContext, which the layout steps pass along and fill; descriptors are named
 * by their index there, and -1 stands for no root descriptor yet. The steps depend on their order:
 * copy or wrap the old root, grow it, place the data pointer, set the new root, then finish the
 * layout.
 */
#include "BlockStore/LogStore/V3/LayoutWriteHelperV3.h"

#include "BlockStore/LogStore/LayoutManagerContext.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

namespace BlockStore {

MemRange LayoutWriteHelperV3::PrepareWrite(const boost::uuids::uuid& physId, PutRequest* request,
                                           BasicMutableBuffer* objectBuffer,
                                           Layout::ManagerContext* context)
{
    LayoutWriteHelper::WriteContext write(context, request, physId, objectBuffer);
    PrepareLayout(&write);
    return LayoutWriteHelper::FinishWrite(&write);
}

void LayoutWriteHelperV3::CommitLayout(const FileId& fileId, Layout::ManagerContext* context)
{
    LayoutWriteHelper::CommitLayout(fileId, context);
}

void LayoutWriteHelperV3::PrepareLayout(LayoutWriteHelper::WriteContext* context)
{
    // A request without blocks is refused as an empty one rather than read past its end.
    if (context->request->blocks.empty() || context->request->blocks.front().buffer.GetSize() == 0)
    {
        THROW_EXCEPTION(InvalidArgumentException(),
                        "Given PutRequest should not contain empty blocks!");
    }
    const Block& first = context->request->blocks.front();
    Version newVersion;
    const ObjectLayout::Pointer root = LayoutWriteHelper::CurrentRoot(context, &newVersion);
    LayoutCommonHelper::MarkUnusedDescriptorObject(root, context);

    const auto block = static_cast<std::uint32_t>(first.index);
    std::int32_t rootIndex = -1;
    if (root.IsDescriptor())
    {
        rootIndex = CopyPath(root, block, context,
                             context->request->HasFlag(PutRequest::ONE_ATTEMPT)
                                 ? ObjectStoreRetryStrategy::None
                                 : ObjectStoreRetryStrategy::Retry);
    }
    else if (root.IsData() && block == 0)
    {
        const Logger& logger = context->managerContext->GetLogger();
        if (logger.IsEnabled(LogLevel::Debug))
        {
            logger.Log(LogLevel::Debug, ">>> Add GC marker for rewrite single-block file: ", root);
        }
        // Block 0 replaces the only block, so rootIndex stays -1 and GrowRoot returns it
        // unchanged.
        context->markers.insert(root);
    }
    else if (root.IsData())
    {
        // The old block 0 stays where it is, referenced by a new level-1 descriptor.
        ObjectLayout::Descriptor single(1, context->logicalId, 0);
        single.Append(root);
        rootIndex = LayoutCommonHelper::AddDescriptor(single, context);
    }
    rootIndex = GrowRoot(rootIndex, block, context);
    LayoutWriteHelper::PlaceDataPointer(rootIndex, block, context);
    LayoutWriteHelper::SetNewRoot(rootIndex, newVersion, context);
    LayoutWriteHelper::FinishObjectLayout(context);
}

// Walks down from `root`, copying at each level, until the pointer for the block is no longer a
// descriptor. The next pointer comes from the old descriptor, not from the copy. Returns the index
// of the first copy, which stands for the root, or -1 when `root` is not a descriptor.
std::int32_t LayoutWriteHelperV3::CopyPath(const ObjectLayout::Pointer& root, std::uint32_t block,
                                           LayoutWriteHelper::WriteContext* context,
                                           ObjectStoreRetryStrategy retryStrategy)
{
    ObjectLayout::Pointer current = root;
    std::int32_t result = -1;
    while (current.IsDescriptor())
    {
        const ObjectLayout::Descriptor descriptor =
            LayoutCommonHelper::GetDescriptorForWrite(current, context, retryStrategy);
        const std::uint16_t index = LayoutCommonHelper::PrepareCopy(descriptor, current, context);
        if (result < 0)
        {
            result = index;
        }
        current = descriptor.GetPointerForBlock(block);
    }
    return result;
}

std::int32_t LayoutWriteHelperV3::GrowRoot(std::int32_t rootIndex, std::uint32_t block,
                                           LayoutWriteHelper::WriteContext* context)
{
    if (block == 0)
    {
        return rootIndex;
    }
    std::uint8_t level = rootIndex >= 0 ? context->descriptors[rootIndex].GetLevel() : 0;
    std::uint64_t capacity = ObjectLayout::Descriptor::CalculateDescriptorCapacity(level);
    // Capacity counts blocks, so an index equal to it no longer fits: at 128, block 127 needs no
    // growth, while block 128 takes one more level with room for 16384. The product is 64 bits
    // wide, so it can pass any 32-bit index.
    while (capacity <= block)
    {
        ++level;
        capacity *= 128;
        // Without a tree to link, levels too small for the block get no descriptor; only the first
        // level with room is created. With a root, each added level links the one below it.
        if (rootIndex < 0 && capacity <= block)
        {
            continue;
        }
        ObjectLayout::Descriptor grown(level, context->logicalId, 0);
        if (rootIndex >= 0)
        {
            // A parent added after its child links the child itself.
            grown.Append(ObjectLayout::Pointer::MakeDescriptor(
                context->physId, static_cast<std::uint32_t>(rootIndex), 0, Version()));
        }
        rootIndex = LayoutCommonHelper::AddDescriptor(grown, context);
    }
    return rootIndex;
}

} // namespace BlockStore
