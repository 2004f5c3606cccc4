#include "BlockStore/LogStore/Helpers/LayoutReadHelper.h"

#include "BlockStore/Common/BlockBuffer.h"
#include "BlockStore/LogStore/Helpers/BrokenLayoutException.h"
#include "BlockStore/LogStore/Helpers/LayoutHealHelper.h"
#include "BlockStore/LogStore/Helpers/LayoutState.h"
#include "BlockStore/LogStore/LayoutManagerContext.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Metadata/FileLayoutManagerBase.h"
#include "ObjectLayout/LayoutPath.h"
#include "ObjectLayout/UnsupportedLayoutFeatureException.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <variant>

namespace BlockStore {

namespace LayoutReadHelperLocal {

bool IsZero(const boost::uuids::uuid& id)
{
    return id.is_nil();
}

BlockLayout LayoutOfPointer(std::uint32_t block, const ObjectLayout::Pointer& pointer)
{
    BlockLayout layout;
    layout.block = block;
    layout.physId = pointer.physId;
    layout.offset = pointer.data.offset;
    layout.size = pointer.data.size;
    layout.version = pointer.ver;
    return layout;
}

bool SamePlace(const BlockLayout& left, const BlockLayout& right)
{
    return left.physId == right.physId && left.offset == right.offset && left.size == right.size;
}

// The layout record of a file whose layout is the tree below `root`; no layout for none.
LayoutInfo InfoOfRoot(const ObjectLayout::Pointer& root)
{
    LayoutInfo info;
    if (!root.IsUninitialized())
    {
        info.rootPointer = root;
    }
    return info;
}

bool SameRoot(const std::optional<ObjectLayout::Pointer>& stored, const ObjectLayout::Pointer& root)
{
    return PointsToSamePlace(stored.value_or(ObjectLayout::Pointer()), root);
}

// Where a read finds each block of the file. Given the file's held layout (this node's own
// uncommitted rewrite), a block that rewrite changed reads from it, and every other block from
// the stored layout. The held root builds on the stored root the rewrite started from, which
// another node's commit may have moved on since (it wrote without the file's lock): through the
// held root alone, this node would read that node's blocks as they were before, until its own
// commit applied the rewrite onto them. Where both changed a block, the rewrite's wins, as it
// does at that commit.
class BlockSources
{
public:
    BlockSources(LayoutInfo storedInfo, const Layout::ManagerContext& context)
        : stored(std::move(storedInfo))
    {
        const LayoutState* held = context.layoutState;
        if (held == nullptr || held->rootPointer.IsUninitialized() ||
            stored.basePointer.index() != 0)
        {
            return;
        }
        chain = InfoOfRoot(held->rootPointer);
        if (held->baseRoot && !SameRoot(stored.rootPointer, *held->baseRoot) &&
            !SameRoot(stored.rootPointer, held->rootPointer))
        {
            base = InfoOfRoot(*held->baseRoot);
        }
    }

    const LayoutInfo& Stored() const { return stored; }

    BlockLayout Read(std::uint32_t block, bool* endOfLayout, Layout::ManagerContext* context,
                     ObjectStoreRetryStrategy retryStrategy) const
    {
        if (!chain)
        {
            return LayoutReadHelper::ReadBlockLayout(stored, block, endOfLayout, context,
                                                     retryStrategy);
        }
        if (!base)
        {
            return LayoutReadHelper::ReadBlockLayout(*chain, block, endOfLayout, context,
                                                     retryStrategy);
        }
        bool chainEnds = false;
        bool storedEnds = false;
        const BlockLayout rewritten =
            LayoutReadHelper::ReadBlockLayout(*chain, block, &chainEnds, context, retryStrategy);
        const BlockLayout before =
            LayoutReadHelper::ReadBlockLayout(*base, block, nullptr, context, retryStrategy);
        const BlockLayout now =
            LayoutReadHelper::ReadBlockLayout(stored, block, &storedEnds, context, retryStrategy);
        if (endOfLayout != nullptr)
        {
            // Past the end of both: a block the other side cut or never had may still lie before
            // a block the rewrite wrote, and the other side may have grown the file.
            *endOfLayout = chainEnds && storedEnds;
        }
        return SamePlace(rewritten, before) ? now : rewritten;
    }

private:
    LayoutInfo stored;
    // The held root's layout, when the file has one.
    std::optional<LayoutInfo> chain;
    // The stored root the held changes build on, when another commit has replaced it since.
    std::optional<LayoutInfo> base;
};

} // namespace LayoutReadHelperLocal

RequestLayout LayoutReadHelper::ReadRequestLayout(const GetRequest& request,
                                                  Layout::ManagerContext* context)
{
    const LayoutReadHelperLocal::BlockSources sources(
        context->fileLayoutManager->GetLayoutInfo(request.id.fileId, request.id.snapshotId),
        *context);
    const LayoutInfo& info = sources.Stored();
    RequestLayout result;
    result.basePointer = info.basePointer;
    result.externalSize = info.externalMetadata.size;

    std::uint32_t end = request.blocks.end;
    if (request.maxBlocks != 0 && request.blocks.first < end)
    {
        end = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::uint64_t{request.blocks.first} + request.maxBlocks, end));
    }
    const ObjectStoreRetryStrategy retryStrategy = request.HasFlag(GetRequest::NO_RETRIES)
                                                       ? ObjectStoreRetryStrategy::None
                                                       : ObjectStoreRetryStrategy::Retry;
    const bool hasBasePointer = info.basePointer.index() != 0;
    for (std::uint32_t block = request.blocks.first; block < end; ++block)
    {
        bool endOfLayout = false;
        BlockLayout layout = sources.Read(block, &endOfLayout, context, retryStrategy);
        if (endOfLayout)
        {
            break;
        }
        if (hasBasePointer || !LayoutReadHelperLocal::IsZero(layout.physId))
        {
            result.layouts.push_back(layout);
        }
    }
    return result;
}

void LayoutReadHelper::ReadBlockVersions(BlockVersionRequest* request,
                                         Layout::ManagerContext* context,
                                         ObjectStoreRetryStrategy retryStrategy)
{
    const LayoutReadHelperLocal::BlockSources sources(
        context->fileLayoutManager->GetLayoutInfo(request->fileId, -1), *context);
    for (BlockVersion& entry : request->versions)
    {
        entry.version = sources.Read(entry.index, nullptr, context, retryStrategy).version;
    }
}

BlockLayout LayoutReadHelper::ReadBlockLayout(const LayoutInfo& info, std::uint32_t block,
                                              bool* endOfLayout, Layout::ManagerContext* context,
                                              ObjectStoreRetryStrategy retryStrategy)
{
    const bool hasBasePointer = info.basePointer.index() != 0;
    if (info.rootPointer && hasBasePointer)
    {
        THROW_EXCEPTION(NotImplementedException(
            "Base pointer data overlaying the root pointer data is not implemented!"));
    }
    if (hasBasePointer)
    {
        return ReadBlockLayoutBasePointer(info.basePointer, info.externalMetadata.size, block,
                                          endOfLayout);
    }
    if (!info.rootPointer)
    {
        return BlockLayout();
    }
    const ObjectLayout::Pointer& root = *info.rootPointer;
    if (root.IsData())
    {
        if (endOfLayout != nullptr)
        {
            *endOfLayout = block != 0;
        }
        return block == 0 ? LayoutReadHelperLocal::LayoutOfPointer(0, root) : BlockLayout();
    }
    if (root.IsNil())
    {
        return BlockLayout();
    }
    return ReadBlockLayoutDescriptorRootPointer(root, block, endOfLayout, context, retryStrategy);
}

BlockLayout
LayoutReadHelper::ReadBlockLayoutBasePointer(const ObjectLayout::BasePointer& basePointer,
                                             std::uint64_t externalSize, std::uint32_t block,
                                             bool* endOfLayout)
{
    if (basePointer.index() != 1 && basePointer.index() != 2)
    {
        THROW_EXCEPTION(UnsupportedLayoutFeatureException("Unknown base pointer type: " +
                                                          std::to_string(basePointer.index())));
    }
    const std::uint64_t blockSize = BlockBuffer::GetBlockDataSize();
    const std::uint64_t offset = std::uint64_t{block} * blockSize;
    if (offset >= externalSize)
    {
        if (endOfLayout != nullptr)
        {
            *endOfLayout = true;
        }
        return BlockLayout();
    }
    BlockLayout layout;
    layout.block = block;
    layout.offset = offset;
    layout.size = std::min(blockSize, externalSize - offset);
    return layout;
}

BlockLayout LayoutReadHelper::ReadBlockLayoutDescriptorRootPointer(
    const ObjectLayout::Pointer& root, std::uint32_t block, bool* endOfLayout,
    Layout::ManagerContext* context, ObjectStoreRetryStrategy retryStrategy)
{
    if (endOfLayout != nullptr)
    {
        *endOfLayout = true;
    }
    ObjectLayout::Pointer current = root;
    // The path is kept for the message of a broken chain. Descriptors found cached are read in
    // place, not copied (up to 128 pointers per level of every block read): the path notes where
    // they are and copies them in only before the fiber waits for a load, after which another
    // fiber's insertion may have evicted them.
    ObjectLayout::LayoutPath path;
    path.reserve(ObjectLayout::Descriptor::MaxLevel);
    std::array<const ObjectLayout::Descriptor*, ObjectLayout::Descriptor::MaxLevel> inPlace{};
    const auto copyInPlace = [&path, &inPlace] {
        for (std::size_t level = 0; level < inPlace.size() && level < path.size(); ++level)
        {
            if (inPlace[level] != nullptr)
            {
                path[level].second = *inPlace[level];
                inPlace[level] = nullptr;
            }
        }
    };
    while (current.IsDescriptor())
    {
        const ObjectLayout::Descriptor* found = FindDescriptor(current, context);
        if (found != nullptr && path.size() < inPlace.size())
        {
            inPlace[path.size()] = found;
            path.emplace_back(current, ObjectLayout::Descriptor());
        }
        else if (found != nullptr)
        {
            path.emplace_back(current, *found);
        }
        else
        {
            copyInPlace();
            ++context->performance->totalLayoutMisses;
            path.emplace_back(current, LoadDescriptor(current, context, retryStrategy));
            found = &path.back().second;
        }
        const ObjectLayout::Descriptor& descriptor = *found;
        if (descriptor.IsEmpty())
        {
            copyInPlace();
            THROW_EXCEPTION(BrokenLayoutException("Broken descriptor layout chain detected"),
                            "opId=", context->operationId, "blockId=", block,
                            "layoutPath=", ObjectLayout::PrintLayoutPath(path));
        }
        if (endOfLayout != nullptr && *endOfLayout)
        {
            // A block under any but the last pointer of a higher descriptor, or under a stored
            // level-1 pointer, is not at the end.
            const std::int64_t index = descriptor.GetPointerIndex(block);
            const std::int64_t count = static_cast<std::int64_t>(descriptor.GetPointerCount());
            const std::int64_t limit = descriptor.GetLevel() > 1 ? count - 1 : count;
            if (index >= 0 && index < limit)
            {
                *endOfLayout = false;
            }
        }
        current = descriptor.GetPointerForBlock(block);
    }
    if (current.IsUninitialized())
    {
        return BlockLayout();
    }
    return LayoutReadHelperLocal::LayoutOfPointer(block, current);
}

const ObjectLayout::Descriptor*
LayoutReadHelper::FindDescriptor(const ObjectLayout::Pointer& pointer,
                                 Layout::ManagerContext* context)
{
    const ObjectLayout::DescriptorId id{pointer.physId, pointer.descr.index};
    const ObjectLayout::Descriptor* cached = FindCachedDescriptor(*context->descriptorCache, id);
    if (cached != nullptr && !cached->IsEmpty())
    {
        ++context->performance->totalLayoutHits;
        return cached;
    }
    if (context->layoutState != nullptr && context->layoutState->pendingDescriptors)
    {
        const DescriptorMap& pending = *context->layoutState->pendingDescriptors;
        const auto found = pending.find(id);
        if (found != pending.end())
        {
            ++context->performance->totalLayoutHits;
            return found->second.get();
        }
    }
    return nullptr;
}

ObjectLayout::Descriptor LayoutReadHelper::GetDescriptor(const ObjectLayout::Pointer& pointer,
                                                         Layout::ManagerContext* context,
                                                         ObjectStoreRetryStrategy retryStrategy)
{
    const ObjectLayout::Descriptor* found = FindDescriptor(pointer, context);
    if (found != nullptr)
    {
        return *found;
    }
    ++context->performance->totalLayoutMisses;
    return LoadDescriptor(pointer, context, retryStrategy);
}

ObjectLayout::Descriptor LayoutReadHelper::LoadDescriptor(const ObjectLayout::Pointer& pointer,
                                                          Layout::ManagerContext* context,
                                                          ObjectStoreRetryStrategy retryStrategy)
{
    // The header size comes from stored data: beyond any valid object it would have us allocate
    // up to 4 GiB for a read that cannot succeed.
    if (pointer.descr.headerSize > ObjectLayout::ObjectSerializer::MaxHeaderSize)
    {
        return ObjectLayout::Descriptor();
    }
    DescriptorLoads::Guard loading;
    if (context->descriptorLoads != nullptr)
    {
        // Another read loading this object caches all its descriptors; a load that failed
        // cached nothing, and this read then loads it itself.
        const ObjectLayout::DescriptorId id{pointer.physId, pointer.descr.index};
        while (context->descriptorLoads->AwaitLoad(pointer.physId))
        {
            ObjectLayout::Descriptor loaded = LookUpDescriptor(*context->descriptorCache, id);
            if (!loaded.IsEmpty())
            {
                return loaded;
            }
        }
        loading = context->descriptorLoads->Begin(pointer.physId);
    }
    try
    {
        MutableBuffer buffer(pointer.descr.headerSize);
        const MemRange read = ReadObjectPrefix(pointer.physId, buffer, context, retryStrategy);
        ++context->performance->totalLayoutReads;
        context->performance->totalLayoutBytesRead += pointer.descr.headerSize;
        return DeserializeDescriptor(pointer, read, context);
    }
    catch (const InvalidArgumentException&)
    {
        return ObjectLayout::Descriptor();
    }
    catch (const ObjectStoreInaccessibleException&)
    {
        // Says nothing about the layout: as an empty descriptor it would read as a broken chain,
        // which callers give up, where a store out of reach is retried (a pin would complete
        // over blocks it never fetched).
        throw;
    }
    catch (const ObjectStoreException&)
    {
        return ObjectLayout::Descriptor();
    }
    catch (const SerializationException&)
    {
        if (!context->layoutUpgrader)
        {
            return ObjectLayout::Descriptor();
        }
    }
    HealResult result =
        LayoutHealHelper::Heal(pointer, *context->layoutUpgrader, context, retryStrategy);
    if (result.success)
    {
        return std::move(result.descriptor);
    }
    const Logger& logger = context->GetLogger();
    if (logger.IsEnabled(LogLevel::Warning))
    {
        logger.Log(LogLevel::Warning, "[", context->operationId,
                   "] Descriptor healing failed, physId=", pointer.physId,
                   ", index=", pointer.descr.index, ", error=", result.message);
    }
    return ObjectLayout::Descriptor();
}

ObjectLayout::Descriptor
LayoutReadHelper::DeserializeDescriptor(const ObjectLayout::Pointer& pointer,
                                        const MemRange& headerArea, Layout::ManagerContext* context)
{
    ObjectLayout::ObjectSerializer::LayoutDescriptors descriptors;
    ObjectLayout::ObjectSerializer::Deserialize(ObjectLayout::SerializationContext(), headerArea,
                                                descriptors, 0);
    CacheDescriptors(pointer.physId, descriptors, context);
    if (pointer.descr.index >= descriptors.size())
    {
        THROW_EXCEPTION(InvalidArgumentException(), "index=", pointer.descr.index,
                        "size=", descriptors.size());
    }
    return descriptors[pointer.descr.index];
}

MemRange LayoutReadHelper::ReadObjectPrefix(const boost::uuids::uuid& physId,
                                            BasicMutableBuffer& target,
                                            Layout::ManagerContext* context,
                                            ObjectStoreRetryStrategy retryStrategy)
{
    GetObjectOptions options;
    options.retry = retryStrategy;
    return context->objectStoreAccessor->GetObject(
        context->bucketName, context->MakeObjectKey(physId), &target, 0, options);
}

void LayoutReadHelper::CacheDescriptors(const boost::uuids::uuid& physId,
                                        const std::vector<ObjectLayout::Descriptor>& descriptors,
                                        Layout::ManagerContext* context)
{
    for (std::size_t index = 0; index < descriptors.size(); ++index)
    {
        context->descriptorCache->Put(
            ObjectLayout::DescriptorId{physId, static_cast<std::uint32_t>(index)},
            descriptors[index]);
    }
}

std::vector<ObjectLayout::Descriptor>
LayoutReadHelper::DeserializeDescriptors(const ObjectLayout::SerializationContext& serialization,
                                         const MemRange& object,
                                         const ObjectLayout::ObjectHeader& header)
{
    ObjectLayout::ObjectSerializer::LayoutDescriptors descriptors;
    ObjectLayout::ObjectSerializer::Deserialize(
        serialization, MemRange(object, 0, header.dataOffset), descriptors, 0);
    return descriptors;
}

ObjectLayout::ObjectHeader LayoutReadHelper::DeserializeObjectHeader(const MemRange& object)
{
    ObjectLayout::ObjectHeader header;
    ObjectLayout::ObjectSerializer::Deserialize(object, header, 0);
    return header;
}

} // namespace BlockStore
