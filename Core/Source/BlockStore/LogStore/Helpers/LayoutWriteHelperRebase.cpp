#include "BlockStore/LogStore/HeldChainCommits.h"
#include "BlockStore/LogStore/Helpers/LayoutWriteHelper.h"
#include "BlockStore/LogStore/LayoutManagerContext.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Utils/RandomUuid.h"
#include "ObjectLayout/ObjectHeader.h"

#include <boost/numeric/conversion/cast.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <iterator>
#include <map>

namespace BlockStore {

namespace LayoutWriteHelperRebaseLocal {

using ObjectLayout::Descriptor;
using ObjectLayout::Pointer;

// Block -> its data pointer; a block without data is not listed.
using Leaves = std::map<std::uint32_t, Pointer>;

struct BlockChange
{
    Pointer chain;
    Pointer base;
};

bool IsAbsent(const Pointer& pointer)
{
    return pointer.IsUninitialized() || pointer.IsNil();
}

// The same block bytes or the same descriptor, whatever version the pointer carries (a root's
// version changes with every commit, a child pointer carries none).
bool Same(const Pointer& left, const Pointer& right)
{
    if (IsAbsent(left) || IsAbsent(right))
    {
        return IsAbsent(left) && IsAbsent(right);
    }
    return left.physId == right.physId && left.type == right.type &&
           left.data.offset == right.data.offset && left.data.size == right.data.size;
}

Descriptor Load(const Pointer& pointer, LayoutCommonHelper::Context* context)
{
    Descriptor descriptor = LayoutCommonHelper::GetDescriptorForWrite(
        pointer, context, ObjectStoreRetryStrategy::Retry);
    if (descriptor.IsEmpty())
    {
        // Unreadable: refused (BrokenLayoutException) before its blocks could pass for absent.
        LayoutCommonHelper::PrepareDescriptor(descriptor, pointer, context);
    }
    return descriptor;
}

// The block a pointer stands for when it is a data pointer: a data root is block 0.
void CollectLeaves(const Pointer& pointer, std::uint32_t dataBlock, Leaves& leaves,
                   LayoutCommonHelper::Context* context)
{
    if (pointer.IsData())
    {
        leaves[dataBlock] = pointer;
        return;
    }
    if (!pointer.IsDescriptor())
    {
        return;
    }
    const Descriptor descriptor = Load(pointer, context);
    const std::uint64_t granularity = descriptor.GetPointerGranularity();
    for (std::size_t slot = 0; slot < descriptor.GetPointerCount(); ++slot)
    {
        const Pointer child = descriptor.GetPointer(static_cast<std::uint16_t>(slot));
        if (!IsAbsent(child))
        {
            CollectLeaves(
                child, static_cast<std::uint32_t>(descriptor.GetStartBlock() + granularity * slot),
                leaves, context);
        }
    }
}

// The blocks whose pointer differs between the two subtrees. Subtrees that are the same
// descriptor are not walked; subtrees of different shapes (a tree that grew a level) are compared
// block by block.
void Diff(const Pointer& chain, const Pointer& base, std::uint32_t dataBlock,
          std::map<std::uint32_t, BlockChange>& changes, LayoutCommonHelper::Context* context)
{
    if (Same(chain, base))
    {
        return;
    }
    if (chain.IsDescriptor() && base.IsDescriptor())
    {
        const Descriptor chainDescriptor = Load(chain, context);
        const Descriptor baseDescriptor = Load(base, context);
        if (chainDescriptor.GetLevel() == baseDescriptor.GetLevel() &&
            chainDescriptor.GetStartBlock() == baseDescriptor.GetStartBlock())
        {
            const std::uint64_t granularity = chainDescriptor.GetPointerGranularity();
            const std::size_t count =
                std::max(chainDescriptor.GetPointerCount(), baseDescriptor.GetPointerCount());
            for (std::size_t slot = 0; slot < count; ++slot)
            {
                const auto index = static_cast<std::uint16_t>(slot);
                Diff(chainDescriptor.GetPointer(index), baseDescriptor.GetPointer(index),
                     static_cast<std::uint32_t>(chainDescriptor.GetStartBlock() +
                                                granularity * slot),
                     changes, context);
            }
            return;
        }
        // A tree grown (or collapsed) by levels: the lower root hangs below one slot of the
        // higher one, often as the same descriptor, and is compared there.
        const bool chainTaller = chainDescriptor.GetLevel() > baseDescriptor.GetLevel();
        const Descriptor& taller = chainTaller ? chainDescriptor : baseDescriptor;
        const Descriptor& shorter = chainTaller ? baseDescriptor : chainDescriptor;
        const Pointer& shorterPointer = chainTaller ? base : chain;
        const std::int32_t covering = taller.GetPointerIndex(shorter.GetStartBlock());
        if (covering >= 0)
        {
            const std::uint64_t granularity = taller.GetPointerGranularity();
            for (std::size_t slot = 0; slot < taller.GetPointerCount(); ++slot)
            {
                const Pointer child = taller.GetPointer(static_cast<std::uint16_t>(slot));
                const Pointer other =
                    static_cast<std::int32_t>(slot) == covering ? shorterPointer : Pointer();
                const auto start =
                    static_cast<std::uint32_t>(taller.GetStartBlock() + granularity * slot);
                Diff(chainTaller ? child : other, chainTaller ? other : child, start, changes,
                     context);
            }
            if (static_cast<std::size_t>(covering) >= taller.GetPointerCount())
            {
                Diff(chainTaller ? Pointer() : shorterPointer,
                     chainTaller ? shorterPointer : Pointer(), shorter.GetStartBlock(), changes,
                     context);
            }
            return;
        }
    }
    Leaves chainLeaves;
    Leaves baseLeaves;
    CollectLeaves(chain, dataBlock, chainLeaves, context);
    CollectLeaves(base, dataBlock, baseLeaves, context);
    for (const auto& [block, pointer] : chainLeaves)
    {
        const auto found = baseLeaves.find(block);
        const Pointer before = found != baseLeaves.end() ? found->second : Pointer();
        if (!Same(pointer, before))
        {
            changes[block] = BlockChange{pointer, before};
        }
    }
    for (const auto& [block, pointer] : baseLeaves)
    {
        if (!chainLeaves.contains(block))
        {
            changes[block] = BlockChange{Pointer(), pointer};
        }
    }
}

// The block's data pointer in the tree below `root`; uninitialised when it has none.
Pointer PointerOfBlock(const Pointer& root, std::uint32_t block,
                       LayoutCommonHelper::Context* context)
{
    if (root.IsData())
    {
        return block == 0 ? root : Pointer();
    }
    Pointer current = root;
    while (current.IsDescriptor())
    {
        current = Load(current, context).GetPointerForBlock(block);
    }
    return current.IsData() ? current : Pointer();
}

using Applied = std::map<std::uint32_t, Pointer>;

// Rebuilds the subtree of `current` (absent or a descriptor of at most `level`) as a descriptor
// of `level` starting at `start`, with the blocks of [first, last) set; every descriptor on the
// way goes into the new object, children before their parent. Returns the pointer to it.
Pointer Rebuild(const Pointer& current, std::uint8_t level, std::uint32_t start,
                Applied::const_iterator first, Applied::const_iterator last,
                LayoutCommonHelper::Context* context)
{
    Descriptor rebuilt(level, context->logicalId, start);
    if (current.IsDescriptor())
    {
        Descriptor loaded = Load(current, context);
        const std::uint64_t capacity = Descriptor::CalculateDescriptorCapacity(level);
        if (loaded.GetLevel() > level || loaded.GetStartBlock() < start ||
            loaded.GetStartBlock() - start >= capacity)
        {
            THROW_EXCEPTION(AssertionFailedException("Stored descriptor outside its parent's slot"),
                            "logicalId=", context->logicalId,
                            "level=", static_cast<int>(loaded.GetLevel()),
                            "start=", loaded.GetStartBlock());
        }
        if (loaded.GetLevel() == level)
        {
            rebuilt = std::move(loaded);
        }
        else
        {
            // A level skipped below a grown root: this descriptor closes the gap.
            rebuilt.SetPointer(static_cast<std::uint16_t>((loaded.GetStartBlock() - start) /
                                                          rebuilt.GetPointerGranularity()),
                               current);
        }
    }
    const std::uint64_t granularity = rebuilt.GetPointerGranularity();
    while (first != last)
    {
        const auto slot = static_cast<std::uint16_t>((first->first - start) / granularity);
        if (level == 1)
        {
            rebuilt.SetPointer(slot, first->second);
            ++first;
            continue;
        }
        const auto childStart = static_cast<std::uint32_t>(start + granularity * slot);
        const auto end = std::find_if(first, last, [&](const auto& entry) {
            return entry.first >= childStart + granularity;
        });
        rebuilt.SetPointer(
            slot, Rebuild(rebuilt.GetPointer(slot), level - 1, childStart, first, end, context));
        first = end;
    }
    const auto index = boost::numeric_cast<std::uint32_t>(context->descriptors.size());
    if (index > 65535)
    {
        throw boost::numeric::positive_overflow();
    }
    context->descriptors.push_back(std::move(rebuilt));
    return Pointer::MakeDescriptor(context->physId, index, 0, Version());
}

void Mark(const Pointer& pointer, const char* why, LayoutCommonHelper::Context* context)
{
    if (IsAbsent(pointer))
    {
        return;
    }
    context->markers.insert(pointer);
    const Logger& logger = context->managerContext->GetLogger();
    if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, ">>> Add GC marker for rebase (", why, "): ", pointer);
    }
}

} // namespace LayoutWriteHelperRebaseLocal

LayoutWriteHelper::RebaseOutcome
LayoutWriteHelper::RebaseLayout(const FileId& fileId, const ObjectLayout::Pointer& stored,
                                RebaseConflicts conflicts, Layout::ManagerContext* context)
{
    using namespace LayoutWriteHelperRebaseLocal;
    LayoutState& state = *context->layoutState;
    MutableBuffer objectBuffer;
    LayoutCommonHelper::Context rebase(context, fileId, GenerateRandomUuid(), &objectBuffer);

    std::map<std::uint32_t, BlockChange> changes;
    Diff(state.rootPointer, *state.baseRoot, 0, changes, &rebase);
    // Read once per block: the decisions below and the markers need each stored pointer.
    std::map<std::uint32_t, Pointer> storedPointers;
    bool committedBefore = false;
    for (const auto& [block, change] : changes)
    {
        const Pointer now = PointerOfBlock(stored, block, &rebase);
        storedPointers[block] = now;
        // Only a commit of this chain stores its pointers: the stored layout took it in already,
        // and what differs there since is newer than the chain.
        committedBefore = committedBefore || (!IsAbsent(change.chain) && Same(now, change.chain));
    }

    Applied applied;
    for (const auto& [block, change] : changes)
    {
        const Pointer& now = storedPointers[block];
        if (Same(now, change.chain))
        {
            continue;
        }
        if (!Same(now, change.base))
        {
            // Changed on both sides. A block this node stored since the chain's base is a later
            // write of its own (a put after the chain was dropped, or the chain's own commit):
            // it stays, as it does once the chain is known to be committed.
            const bool storedWins = committedBefore || conflicts == RebaseConflicts::StoredWins ||
                                    (!IsAbsent(now) && now.ver.GetNodeId() == context->nodeId);
            if (storedWins)
            {
                Mark(change.chain, "held block written again since", &rebase);
                continue;
            }
        }
        if (IsAbsent(change.chain))
        {
            // Cutting blocks from a layout another commit changed cannot keep both sides' blocks
            // in one tree without guessing the file's end: refused, nothing changes.
            THROW_EXCEPTION(InvalidStateException("The held changes shorten the file, whose stored "
                                                  "layout another commit changed since"),
                            "logicalId=", fileId, "block=", block);
        }
        // The chain's block wins, as its put would have, had it been committed on its own.
        if (!Same(now, change.base))
        {
            Mark(now, "stored block replaced", &rebase);
        }
        applied[block] = change.chain;
    }

    // The chain's markers name what it replaced in its base; none may name what the rebased
    // layout still reads. Dropped only once nothing can fail any more.
    const auto dropUsedMarkers = [&] {
        for (auto marker = state.gcMarkers.begin(); marker != state.gcMarkers.end();)
        {
            const bool used =
                std::any_of(storedPointers.begin(), storedPointers.end(), [&](const auto& entry) {
                    const auto found = applied.find(entry.first);
                    return Same(marker->first,
                                found != applied.end() ? found->second : entry.second);
                });
            marker = used ? state.gcMarkers.erase(marker) : std::next(marker);
        }
    };

    if (applied.empty())
    {
        dropUsedMarkers();
        LayoutCommonHelper::CommitContext(&rebase);
        state.rootPointer = stored;
        HeldChainCommits::MoveBase(state, stored);
        return committedBefore ? RebaseOutcome::CommittedBefore : RebaseOutcome::NothingToApply;
    }

    Pointer current = stored;
    if (stored.IsData())
    {
        // A one-block layout: its block becomes the first pointer of a level-1 descriptor.
        applied.try_emplace(0, stored);
        current = Pointer();
    }
    std::uint8_t level = Descriptor::CalculateLevel(std::prev(applied.end())->first);
    if (current.IsDescriptor())
    {
        level = std::max(level, Load(current, &rebase).GetLevel());
    }
    LayoutCommonHelper::MarkUnusedDescriptorObject(stored, &rebase);
    if (stored.IsData() && !Same(applied.at(0), stored))
    {
        Mark(stored, "stored one-block root replaced", &rebase);
    }
    const Pointer rebuilt = Rebuild(current, level, 0, applied.cbegin(), applied.cend(), &rebase);

    std::uint64_t headerLength = ObjectLayout::ObjectHeader::Size;
    for (const Descriptor& descriptor : rebase.descriptors)
    {
        headerLength += descriptor.SerializedSize();
    }
    const auto header = boost::numeric_cast<std::uint32_t>(headerLength);
    LayoutCommonHelper::PatchHeaderSizes(header, &rebase);
    const std::uint64_t counter =
        std::max(stored.ver.GetCounter(), state.rootPointer.ver.GetCounter()) + 1;
    Pointer root = Pointer::MakeDescriptor(rebase.physId, rebuilt.descr.index, header,
                                           Version(context->nodeId, counter));
    root.noData = true;
    rebase.rootPointer = root;
    const MemRange object = LayoutCommonHelper::WriteObjectHeader(&rebase, {});
    UploadObject(rebase.physId, object, context, ObjectStoreRetryStrategy::Retry);
    const Logger& logger = context->GetLogger();
    logger.Log(LogLevel::Info, "The held changes of ", fileId, " (", applied.size(),
               " blocks) are applied onto the layout another commit stored since their base");
    dropUsedMarkers();
    LayoutCommonHelper::CommitContext(&rebase);
    HeldChainCommits::MoveBase(state, stored);
    return RebaseOutcome::Rebased;
}

bool LayoutWriteHelper::ReadsChainBlock(const FileId& fileId, const ObjectLayout::Pointer& stored,
                                        Layout::ManagerContext* context)
{
    using namespace LayoutWriteHelperRebaseLocal;
    const LayoutState& state = *context->layoutState;
    LayoutCommonHelper::Context reading(context, fileId, boost::uuids::uuid(), nullptr);
    std::map<std::uint32_t, BlockChange> changes;
    Diff(state.rootPointer, *state.baseRoot, 0, changes, &reading);
    return std::any_of(changes.begin(), changes.end(), [&](const auto& entry) {
        const Pointer& chain = entry.second.chain;
        return !IsAbsent(chain) && Same(PointerOfBlock(stored, entry.first, &reading), chain);
    });
}

void LayoutWriteHelper::MarkReplacedByChain(const FileId& fileId, Layout::ManagerContext* context)
{
    using namespace LayoutWriteHelperRebaseLocal;
    LayoutState& state = *context->layoutState;
    LayoutCommonHelper::Context marking(context, fileId, boost::uuids::uuid(), nullptr);
    std::map<std::uint32_t, BlockChange> changes;
    Diff(state.rootPointer, *state.baseRoot, 0, changes, &marking);
    for (const auto& [block, change] : changes)
    {
        Mark(change.base, "held block replaced", &marking);
        if (!IsAbsent(change.chain))
        {
            // A later put of the chain that replaces this block marks a part of the chain's own.
            state.ownObjects.insert(change.chain.physId);
        }
    }
    if (!changes.empty())
    {
        LayoutCommonHelper::MarkUnusedDescriptorObject(*state.baseRoot, &marking);
        // Its root, which a later put replaces (a one-block root, a descriptor-only one).
        state.ownObjects.insert(state.rootPointer.physId);
    }
    for (const Pointer& marker : marking.markers)
    {
        state.gcMarkers.emplace(marker, fileId);
    }
}

} // namespace BlockStore
