#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/FileId/FileId.h"
#include "ObjectLayout/Pointer.h"

#include <boost/uuid/uuid.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ObjectLayout {

class DescriptorSerializer;

// A node of a file's layout tree: up to 128 pointers, each covering `granularity` consecutive
// blocks from the start block on. A level-1 descriptor points at single blocks (data pointers),
// a level-L descriptor above 1 at descriptors of level L - 1 (descriptor pointers). Five levels
// address 128^5 blocks.
//
// Invariants of an initialised descriptor (level 1 to 5): granularity = 128^(level - 1); the
// start block is a multiple of 128^level; at most 128 stored slots, slots past the last stored one
// read as uninitialised and the last stored slot is never uninitialised after ClearPointer or
// Truncate. A default-constructed (or moved-from) descriptor has level 0, the nil file id,
// granularity 0, start 0, flags 0 and no pointers.
//
// Failures are thrown wrapped (ExceptionWrapper) and leave the descriptor unchanged.
class Descriptor
{
public:
    static constexpr std::size_t MaxPointers = 128;
    static constexpr std::uint8_t MaxLevel = 5;
    // Set on every descriptor read from one object when all of that object's descriptors carry
    // the same file id.
    static constexpr std::uint32_t SameFileFlag = 1;

    Descriptor() = default;

    // Sets the fields, then Init. Throws as Init does.
    Descriptor(std::uint8_t level, const FileId& fileId, std::uint32_t startBlock);

    Descriptor(const Descriptor&) = default;
    Descriptor& operator=(const Descriptor&) = default;
    // The source is left as a default-constructed descriptor.
    Descriptor(Descriptor&& other) noexcept;
    Descriptor& operator=(Descriptor&& other) noexcept;

    // Computes and checks the granularity and the start block. Throws AssertionFailedException
    // "Uninitialized descriptor level" (level 0), "Already initialized", "Zero capacity",
    // "StartBlockId doesn't correspond to descriptor's level", and InvalidArgumentException
    // "Invalid descriptor level" (level above 5).
    void Init();

    // The slot covering `block`, -1 when the block lies outside the descriptor.
    // Throws AssertionFailedException "Uninitialized descriptor level" at level 0.
    std::int32_t GetPointerIndex(std::uint32_t block) const;

    // The pointer in `slot`; uninitialised for a slot past the stored ones.
    // Throws AssertionFailedException "Uninitialized descriptor level" at level 0 and
    // "parameter 'index' out of bounds" for a slot of 128 or more.
    Pointer GetPointer(std::uint16_t slot) const;

    // The pointer whose slot covers `block`; uninitialised when the block is outside or its slot
    // is not stored. Throws as GetPointerIndex does.
    Pointer GetPointerForBlock(std::uint32_t block) const;

    // Stores `pointer` in `slot`, filling the slots before it with uninitialised pointers.
    // Throws AssertionFailedException "Trying to set invalid pointer type" unless the pointer is
    // a data pointer at level 1 or a descriptor pointer at levels 2 to 5, and "parameter 'index'
    // out of bounds" for a slot of 128 or more.
    void SetPointer(std::uint16_t slot, const Pointer& pointer);

    // When `block` lies inside, stores a data pointer for it in its slot and returns true; else
    // returns false and changes nothing. Throws as SetPointer does.
    bool SetDataPointerForBlock(std::uint32_t block, const boost::uuids::uuid& physId,
                                std::uint32_t offset, std::uint32_t size, const Version& version);

    // When `block` lies inside, stores a descriptor pointer (nil version) in its slot and
    // returns true; else returns false. Throws as SetPointer does.
    bool SetDescriptorPointerForBlock(std::uint32_t block, const boost::uuids::uuid& physId,
                                      std::uint32_t index, std::uint32_t headerSize);

    // Makes `slot` uninitialised; clearing the last stored slot also drops the uninitialised
    // slots before it. Throws AssertionFailedException "parameter 'index' out of bounds" for a
    // slot of 128 or more.
    void ClearPointer(std::uint16_t slot);

    // Keeps at most `count` slots, then drops trailing uninitialised slots.
    void Truncate(std::size_t count);

    // Adds `pointer` after the last stored slot. Throws AssertionFailedException "Trying to
    // append invalid pointer type" (kind as in SetPointer) and "Max number of layout pointers
    // exceeded" when 128 slots are stored.
    void Append(const Pointer& pointer);

    // Sets (on) or clears the `mask` bits; returns whether any of them was set before.
    bool SetFlags(std::uint32_t mask, bool on);

    // 128^(level - 1). Throws InvalidArgumentException "Invalid descriptor level" for level 0 or
    // above 5.
    static std::uint64_t CalculatePointerGranularity(std::uint8_t level);
    // 1 for level 0, 128^level for 1 to 5. Throws InvalidArgumentException "Invalid descriptor
    // level" above 5.
    static std::uint64_t CalculateDescriptorCapacity(std::uint8_t level);
    // The smallest level L of at least 1 with 128^L above `block`: a root descriptor starting at
    // block 0 reaches the block. At most 5 for any 32-bit block.
    static std::uint8_t CalculateLevel(std::uint32_t block);

    // The length of this descriptor's encoding in the widths of the current key-stack version.
    std::size_t SerializedSize() const;

    const FileId& GetFileId() const { return fileId; }
    std::uint64_t GetPointerGranularity() const { return granularity; }
    std::uint32_t GetStartBlock() const { return startBlock; }
    std::uint32_t GetFlags() const { return flags; }
    std::uint8_t GetLevel() const { return level; }
    // The stored slots, uninitialised fillers included.
    const std::vector<Pointer>& GetPointers() const { return pointers; }
    std::size_t GetPointerCount() const { return pointers.size(); }
    bool IsEmpty() const { return pointers.empty(); }

    friend bool operator==(const Descriptor&, const Descriptor&) = default;

private:
    friend class DescriptorSerializer;

    // Whether the pointer's kind is the one this descriptor's level holds.
    bool HoldsKind(const Pointer& pointer) const;
    // Grows the slot array, reserving exactly 128 once it would pass 64.
    void ReserveFor(std::size_t count);
    void DropTrailingUninitialized();

    FileId fileId;
    std::uint64_t granularity = 0;
    std::uint32_t startBlock = 0;
    std::uint32_t flags = 0;
    std::uint8_t level = 0;
    std::vector<Pointer> pointers;
};

} // namespace ObjectLayout
