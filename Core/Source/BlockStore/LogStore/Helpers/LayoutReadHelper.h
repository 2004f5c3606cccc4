#pragma once

#include "BlockStore/Cache/Interfaces/BlockVersionRequest.h"
#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "BlockStore/LogStore/Helpers/BlockLayout.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Metadata/KvHelpers/LayoutInfo.h"
#include "ObjectLayout/Descriptor.h"
#include "ObjectLayout/ObjectHeader.h"
#include "ObjectLayout/ObjectSerializer.h"
#include "ObjectLayout/Pointer.h"
#include "ObjectLayout/SerializationContext.h"
#include "ObjectStore/Common/ObjectStoreRetryStrategy.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <vector>

namespace BlockStore {

namespace Layout {
struct ManagerContext;
}

// Finds where the blocks of a file are stored: from the file's layout record (a root pointer into
// a tree of descriptors that live in the objects' header areas, or a base pointer of an external
// file) down to one BlockLayout per block. Descriptors come from the context's shared descriptor
// cache, else from one ranged read of the header area of their object, whose descriptors are then
// all cached. Stateless; everything runs on the log store actor and may suspend its fiber while
// the object store answers.
//
// A descriptor that cannot be had (object missing or unreadable, index beyond the object's
// descriptors, header area that does not parse and cannot be healed, header size beyond any valid
// object) reads as empty; met on a walk it ends the look-up in BrokenLayoutException, never in a
// silent hole.
class LayoutReadHelper
{
public:
    // The layouts of the request's blocks (from the first block, up to the interval's end or the
    // request's block limit), in block order, stopping at the end of the layout; blocks without
    // data are left out unless the file has a base pointer. Reads without retries when the
    // request carries NO_RETRIES. With a layout state in the context (the file's held changes),
    // a block those changed reads through their root, every other block as stored; here and in
    // ReadBlockVersions.
    static RequestLayout ReadRequestLayout(const GetRequest& request,
                                           Layout::ManagerContext* context);

    // Sets the version of every entry to the version of its block in the live layout (nil for a
    // block without a pointer).
    static void ReadBlockVersions(BlockVersionRequest* request, Layout::ManagerContext* context,
                                  ObjectStoreRetryStrategy retryStrategy);

    // The layout of one block. `endOfLayout` (may be null) is set when the block lies at or
    // beyond the end of what the layout describes. Throws NotImplementedException when the record
    // has both a root and a base pointer, and as the walk does.
    static BlockLayout ReadBlockLayout(const LayoutInfo& info, std::uint32_t block,
                                       bool* endOfLayout, Layout::ManagerContext* context,
                                       ObjectStoreRetryStrategy retryStrategy);

    // The external file's byte range of the block, one block size each, the last one shorter.
    // Throws UnsupportedLayoutFeatureException "Unknown base pointer type: N" for alternative 0.
    static BlockLayout ReadBlockLayoutBasePointer(const ObjectLayout::BasePointer& basePointer,
                                                  std::uint64_t externalSize, std::uint32_t block,
                                                  bool* endOfLayout);

    // Walks the descriptor tree from `root` to the block. Throws BrokenLayoutException "Broken
    // descriptor layout chain detected" ("opId=", "blockId=", "layoutPath=") when a descriptor on
    // the way has no pointers.
    static BlockLayout ReadBlockLayoutDescriptorRootPointer(const ObjectLayout::Pointer& root,
                                                            std::uint32_t block, bool* endOfLayout,
                                                            Layout::ManagerContext* context,
                                                            ObjectStoreRetryStrategy retryStrategy);

    // The descriptor of the pointer from the cache or the context's held changes, in place and
    // counted as a hit; null (nothing counted) when neither has it. Valid only until the fiber
    // next waits.
    static const ObjectLayout::Descriptor* FindDescriptor(const ObjectLayout::Pointer& pointer,
                                                          Layout::ManagerContext* context);

    // The read path's descriptor source: the cache (counted as a hit) or LoadDescriptor (a miss).
    static ObjectLayout::Descriptor GetDescriptor(const ObjectLayout::Pointer& pointer,
                                                  Layout::ManagerContext* context,
                                                  ObjectStoreRetryStrategy retryStrategy);

    // Reads the header area of the pointer's object and returns its descriptor, the empty
    // descriptor when it is unavailable (see the class comment). A header size above
    // ObjectSerializer::MaxHeaderSize reads nothing. Failures other than the object store's,
    // InvalidArgumentException and SerializationException propagate.
    static ObjectLayout::Descriptor LoadDescriptor(const ObjectLayout::Pointer& pointer,
                                                   Layout::ManagerContext* context,
                                                   ObjectStoreRetryStrategy retryStrategy);

    // Deserialises the whole header area, caches every descriptor of it and returns the
    // pointer's. Throws InvalidArgumentException when the index is beyond the descriptors, and
    // SerializationException for an area that does not parse.
    static ObjectLayout::Descriptor DeserializeDescriptor(const ObjectLayout::Pointer& pointer,
                                                          const MemRange& headerArea,
                                                          Layout::ManagerContext* context);

    // Reads the start of the object into `target` (as many bytes as it holds); no counters.
    static MemRange ReadObjectPrefix(const boost::uuids::uuid& physId, BasicMutableBuffer& target,
                                     Layout::ManagerContext* context,
                                     ObjectStoreRetryStrategy retryStrategy);

    // Caches each descriptor under (physId, its position).
    static void CacheDescriptors(const boost::uuids::uuid& physId,
                                 const std::vector<ObjectLayout::Descriptor>& descriptors,
                                 Layout::ManagerContext* context);

    // The descriptors of the object's first `header.dataOffset` bytes. Throws std::out_of_range
    // "Offset and length exceed the original range's size" when the bytes are shorter.
    static std::vector<ObjectLayout::Descriptor>
    DeserializeDescriptors(const ObjectLayout::SerializationContext& serialization,
                           const MemRange& object, const ObjectLayout::ObjectHeader& header);

    static ObjectLayout::ObjectHeader DeserializeObjectHeader(const MemRange& object);
};

} // namespace BlockStore
