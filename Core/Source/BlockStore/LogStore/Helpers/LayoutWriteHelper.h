#pragma once

#include "BlockStore/Cache/Interfaces/PutRequest.h"
#include "BlockStore/LogStore/Helpers/LayoutCommonHelper.h"
#include "BlockStore/LogStore/Helpers/LayoutState.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"
#include "ObjectLayout/Descriptor.h"
#include "ObjectLayout/Pointer.h"
#include "ObjectStore/Common/ObjectStoreRetryStrategy.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace BlockStore {

namespace Layout {
struct ManagerContext;
}

// Builds every change of a file's layout for filespace versions 4 and later (the version-3 put
// path is LayoutWriteHelperV3; truncation, deletion and the commit are shared). A put of one block
// becomes a new object holding copies of the descriptors on the path from the root to the block,
// relinked to each other, and the block; a truncation writes shortened copies into a
// descriptor-only object, or replaces the root without any object; a deletion removes the root.
// Nothing reaches the metadata store while an object is prepared: the new root, the descriptors
// written and the garbage-collection markers collect in the write operation's layout state, and
// the commit writes them. A failed preparation leaves the layout state untouched.
//
// Stateless; runs on the log store actor under the file's mutex of the operation set.
class LayoutWriteHelper
{
public:
    // The assembly of one put.
    struct WriteContext : LayoutCommonHelper::Context
    {
        WriteContext(Layout::ManagerContext* managerContext, PutRequest* request,
                     const boost::uuids::uuid& physId, BasicMutableBuffer* objectBuffer)
            : LayoutCommonHelper::Context(managerContext,
                                          request != nullptr ? request->objectId : FileId(), physId,
                                          objectBuffer)
            , request(request)
        {}

        PutRequest* request;
    };

    // The assembly of one truncation.
    struct TruncateContext : LayoutCommonHelper::Context
    {
        TruncateContext(Layout::ManagerContext* managerContext, const FileId& fileId,
                        const boost::uuids::uuid& physId, BasicMutableBuffer* objectBuffer,
                        std::uint32_t sizeInBlocks)
            : LayoutCommonHelper::Context(managerContext, fileId, physId, objectBuffer)
            , sizeInBlocks(sizeInBlocks)
        {}

        // The first block index that no longer exists.
        std::uint32_t sizeInBlocks;
    };

    // Prepares the object of the request's first block: header, the copied path and the block's
    // raw image, and the new layout in the layout state; appends (block, new version) to the
    // request's versions. Returns the object's bytes in the buffer. Throws InvalidArgumentException
    // ("Given PutRequest should not contain empty blocks!") for a block without data,
    // BrokenLayoutException for a path descriptor without pointers, positive_overflow when a size
    // exceeds its stored width, and what descriptor reads throw.
    static MemRange PrepareWrite(const boost::uuids::uuid& physId, PutRequest* request,
                                 BasicMutableBuffer* objectBuffer, Layout::ManagerContext* context);

    // Stores the layout state's root pointer (when it holds one) and then its markers, then moves
    // its changed descriptors into the shared cache and resets it. A held state whose base is no
    // longer the stored root (another node committed the file meanwhile) is rebased first
    // (RebaseLayout). Once the root is stored, a held state's base is that root. A failure
    // propagates with the markers not yet saved left in the state.
    static void CommitLayout(const FileId& fileId, Layout::ManagerContext* context);

    enum class RebaseOutcome
    {
        // The state's root is a new layout: the stored one with the chain's blocks applied.
        Rebased,
        // Every block the chain wrote is in the stored layout or was written again since: the
        // stored layout took the chain in before. The state's root is the stored one.
        CommittedBefore,
        // Nothing of the chain differs from the stored layout; the state's root is the stored one.
        NothingToApply,
    };

    // Which side keeps a block that both the chain and the stored layout changed since the base.
    enum class RebaseConflicts
    {
        // The chain's, as its put would have, committed when it was made: for a commit of held
        // changes, while which only another node moves the stored root.
        ChainWins,
        // The stored one: for a layout given back after a stop, whose puts are older than
        // whatever was stored since they were dropped (a truncation of this node, another
        // node's later write).
        StoredWins,
    };

    // REQUIRES: a held layout state (root and base set) and the file's mutex. Applies the blocks
    // the state's chain changed against its base onto `stored`, as each of its puts would have
    // done committed on its own: where the stored layout changed a block too, `conflicts`
    // decides, except that a block this node stored since (a later write) always stays. The
    // blocks outside the chain keep their stored pointers. The new descriptors go up in one
    // descriptor-only object before the state changes; the state's root becomes the new one and its
    // base `stored`, its markers name what the new layout replaces and none that it reads. Throws
    // InvalidStateException "The held changes shorten the file, whose stored layout another commit
    // changed since" when the chain cut a block, and what the descriptor reads and the upload
    // throw; the state is unchanged then. REQUIRES: a held layout state (root and base set). Adds
    // the markers of what the state's chain replaced in its base: each block it changed, and the
    // base root's descriptor-only object; and, as the state's own objects, those of the chain's
    // blocks and root, so that a later put that replaces one is told to mark a part of the
    // chain's own. The markers of the chain's puts live in memory; a layout given back after a
    // stop gets these again here, and those of the chain's own parts from its report. Throws what
    // the descriptor reads throw.
    static void MarkReplacedByChain(const FileId& fileId, Layout::ManagerContext* context);

    static RebaseOutcome RebaseLayout(const FileId& fileId, const ObjectLayout::Pointer& stored,
                                      RebaseConflicts conflicts, Layout::ManagerContext* context);

    // REQUIRES: a held layout state (root and base set). Whether the layout below `stored` reads
    // a block the state's chain wrote: each is a fresh object of the chain's own, which only a
    // commit that took the chain in can have stored. Throws what the descriptor reads throw.
    static bool ReadsChainBlock(const FileId& fileId, const ObjectLayout::Pointer& stored,
                                Layout::ManagerContext* context);

    // Prepares the truncation to `sizeInBlocks` blocks. Returns the descriptor-only object to
    // upload, or an empty range when no object is needed (also when nothing changes).
    static MemRange TruncateLayout(const boost::uuids::uuid& physId, const FileId& fileId,
                                   std::uint32_t sizeInBlocks, BasicMutableBuffer* objectBuffer,
                                   Layout::ManagerContext* context);

    // Deletes the file's root pointer, then saves the markers of the layout state (with the stored
    // root marked). Without a layout state only the root pointer is deleted.
    static void DeleteLayout(const FileId& fileId, Layout::ManagerContext* context);

    // Saves the layout state's markers one by one, each in a commit of its own, removing each once
    // stored; nothing without a layout state.
    static void SaveGcMarkers(Layout::ManagerContext* context);

    // A new operation behind a running one starts from the previous one's view of the file: its
    // root, and the map of uncommitted descriptors, which the two then share (made here when the
    // previous one has none yet). Costs the same however many operations are in flight.
    static void SeedLayoutState(LayoutState& previous, LayoutState& state);

    // An operation that finishes before its running predecessor moves its changes into the
    // predecessor's state, leaving none of its changed descriptors behind.
    static void HandOverLayoutState(LayoutState& state, LayoutState& previous);

    // Object writing for healing: header and descriptors, then the data bytes.
    static void SerializeObject(const std::vector<ObjectLayout::Descriptor>& descriptors,
                                const MemRange& data, MutableBuffer& objectBuffer);
    static std::uint64_t GetObjectSize(const std::vector<ObjectLayout::Descriptor>& descriptors,
                                       const MemRange& data);
    static void UploadObject(const boost::uuids::uuid& physId, const MemRange& object,
                             Layout::ManagerContext* context,
                             ObjectStoreRetryStrategy retryStrategy);

    // Steps of the put path, shared with the version-3 helper.

    // The current root pointer and the version of the change (this node, the root's counter + 1).
    static ObjectLayout::Pointer CurrentRoot(LayoutCommonHelper::Context* context,
                                             Version* newVersion);
    static std::int32_t CopyPath(const ObjectLayout::Pointer& root, std::uint32_t block,
                                 WriteContext* context, ObjectStoreRetryStrategy retryStrategy);
    static std::int32_t GrowRoot(std::int32_t rootIndex, const ObjectLayout::Pointer& root,
                                 std::uint32_t block, WriteContext* context);
    static void PlaceDataPointer(std::int32_t rootIndex, std::uint32_t block,
                                 WriteContext* context);
    static std::uint16_t AddChildDescriptor(std::uint16_t parentIndex, std::uint32_t block,
                                            WriteContext* context);
    static void MarkReplacedPointer(const ObjectLayout::Descriptor& descriptor, std::uint16_t slot,
                                    LayoutCommonHelper::Context* context);
    // Sets the new root (descriptor d, or a data pointer when d < 0) and the request's version.
    static void SetNewRoot(std::int32_t rootIndex, const Version& newVersion,
                           WriteContext* context);
    static void FinishObjectLayout(WriteContext* context);
    // Writes the object and commits the context; the tail of both put paths.
    static MemRange FinishWrite(WriteContext* context);
    static void ResetLayoutState(Layout::ManagerContext* context);
    // Stores the layout state's root; a held state's reported chain with the record of its
    // commit (HeldChainCommits), in the same commit.
    static void WriteRoot(const FileId& fileId, Layout::ManagerContext* context);

    // Steps of the truncate path.
    static void PrepareTruncate(TruncateContext* context);
    // The new root candidate after cutting the layout below `root` to end at the context's size;
    // nullopt when nothing changes.
    static std::optional<ObjectLayout::Pointer>
    TruncateDescriptors(const ObjectLayout::Pointer& root, TruncateContext* context);
    static void PruneEmptyDescriptors(const ObjectLayout::Descriptor& emptied,
                                      TruncateContext* context);
    static ObjectLayout::Pointer CollapseRoot(const ObjectLayout::Pointer& candidate,
                                              TruncateContext* context);

    // The version-4 preparation of a put.
    static void PrepareLayout(WriteContext* context);
};

} // namespace BlockStore
