#pragma once

#include "BlockStore/Common/Block.h"
#include "BlockStore/LogStore/Helpers/LayoutState.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/FileId/FileId.h"
#include "ObjectLayout/Descriptor.h"
#include "ObjectLayout/DescriptorId.h"
#include "ObjectLayout/Pointer.h"
#include "ObjectStore/Common/ObjectStoreRetryStrategy.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <set>
#include <vector>

namespace BlockStore {

namespace Layout {
struct ManagerContext;
}

// What the layout write paths (put and truncate) share: the assembly of one new object's
// descriptors with their parents relinked to the new copies, the object's header, and the move of
// a finished assembly into the write operation's layout state; plus the consistency checks of an
// object's descriptors that healing uses. Stateless; runs on the log store actor under the file's
// mutex.
class LayoutCommonHelper
{
public:
    // The assembly of one new object's layout. Private to one preparation; CommitContext empties
    // it.
    struct Context
    {
        Context(Layout::ManagerContext* managerContext, const FileId& logicalId,
                const boost::uuids::uuid& physId, BasicMutableBuffer* objectBuffer)
            : managerContext(managerContext)
            , logicalId(logicalId)
            , physId(physId)
            , objectBuffer(objectBuffer)
        {}

        Layout::ManagerContext* managerContext;
        // The file whose layout changes.
        FileId logicalId;
        // The new object; every pointer into it carries this id.
        boost::uuids::uuid physId;
        BasicMutableBuffer* objectBuffer;
        // The file's new root pointer; uninitialised until the layout is prepared.
        ObjectLayout::Pointer rootPointer;
        // The new object's descriptors; a position is a descriptor index (at most 65536).
        std::vector<ObjectLayout::Descriptor> descriptors;
        std::set<ObjectLayout::Pointer, GcMarkerOrder> markers;
        // The descriptors of other objects that the path copy copied, root first (PrepareCopy).
        std::vector<ObjectLayout::DescriptorId> copiedFrom;
    };

    // Adds a descriptor fetched from the existing layout. Throws BrokenLayoutException "Broken
    // descriptor layout chain detected" ("opId=", "logicalId=", "pointer=") when it has no
    // pointers: it could not be read, and writing over it would lose the blocks below it. Throws
    // BrokenLayoutException "Layout path holds another file's descriptor" ("opId=", "logicalId=",
    // "descriptorFileId=", "pointer=") when it belongs to another file than the context's.
    static std::uint16_t PrepareDescriptor(const ObjectLayout::Descriptor& descriptor,
                                           const ObjectLayout::Pointer& reachedThrough,
                                           Context* context);

    // As PrepareDescriptor, for the copy of the descriptor `reachedThrough` names that takes its
    // place on the path to the block being written: CommitContext tells the layout state which
    // descriptors the new root no longer reaches.
    static std::uint16_t PrepareCopy(const ObjectLayout::Descriptor& descriptor,
                                     const ObjectLayout::Pointer& reachedThrough, Context* context);

    // Appends a copy and points the file's parents that cover its start block at it. Returns its
    // index. Throws boost::numeric::positive_overflow for a 65537th descriptor.
    static std::uint16_t AddDescriptor(const ObjectLayout::Descriptor& descriptor,
                                       Context* context);

    // The descriptor to rewrite: from the new object, the shared cache, the layout state or the
    // object store, in that order; empty when it could not be had. No hit or miss counted.
    static ObjectLayout::Descriptor GetDescriptorForWrite(const ObjectLayout::Pointer& pointer,
                                                          Context* context,
                                                          ObjectStoreRetryStrategy retryStrategy);

    static ObjectLayout::Pointer GetContextRoot(const Context* context);
    static void SetContextRoot(const ObjectLayout::Pointer& pointer, Context* context);

    // The layout state's root pointer when it is initialised, else the file's stored one.
    static ObjectLayout::Pointer GetCurrentRootPointer(const FileId& fileId,
                                                       const Context* context);

    // Gives every initialised pointer into the new object, in descriptors above level 1, the
    // header length as its header size.
    static void PatchHeaderSizes(std::uint32_t headerLength, Context* context);

    // Serialises the header, the descriptors and the blocks' raw images into the object buffer
    // and counts the layout write. Returns the object buffer's bytes.
    static MemRange WriteObjectHeader(Context* context, const std::vector<const Block*>& blocks);

    // The object of one block, the same bytes WriteObjectHeader gives: when the header and
    // descriptors fit the block's front room they are written there, ending where the block's
    // raw image begins, and the object is that range (the block is not copied; the object buffer
    // is not touched); otherwise WriteObjectHeader. The object's bytes stay valid while the
    // block's buffer does.
    static MemRange WriteObject(Context* context, Block& block);

    // Moves the descriptors (under the new object's id, an existing entry stays), the root
    // pointer and the markers (with the logical id) into the layout state, and empties the
    // context. The descriptors the path copy copied go into the state's replaced descriptors.
    static void CommitContext(Context* context);

    // Marks the object of a no-data root as unused: a data pointer with its id, offset and size
    // 0 and the nil version.
    static void MarkUnusedDescriptorObject(const ObjectLayout::Pointer& root, Context* context);

    // 0 when the descriptors of object `physId` are consistent; else the first failed check:
    // 1 a second pointer into the object in one descriptor, 2 a pointer of the wrong kind for its
    // level, 3 a descriptor index beyond the descriptors, 4 a target not one level below, 5 a
    // target outside the descriptor's range.
    static int CheckObjectConsistency(const boost::uuids::uuid& physId,
                                      const std::vector<ObjectLayout::Descriptor>& descriptors);

    // The largest end of the data pointers into object `physId`, minus `start`; 0 when none ends
    // beyond it. Pointers into other objects say nothing of this object's length: counted, they
    // would have a heal read past its end or upload it oversized.
    static std::uint64_t GetDataAreaLength(const boost::uuids::uuid& physId,
                                           const std::vector<ObjectLayout::Descriptor>& descriptors,
                                           std::uint64_t start);
};

} // namespace BlockStore
