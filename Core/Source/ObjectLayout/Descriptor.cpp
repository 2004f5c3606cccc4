#include "ObjectLayout/Descriptor.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <utility>

namespace ObjectLayout {

namespace DescriptorLocal {

constexpr std::uint64_t Fanout = Descriptor::MaxPointers;

void RequireSlot(std::uint16_t slot)
{
    if (slot >= Descriptor::MaxPointers)
    {
        THROW_EXCEPTION(AssertionFailedException("parameter 'index' out of bounds"), slot);
    }
}

} // namespace DescriptorLocal

using namespace DescriptorLocal;

Descriptor::Descriptor(std::uint8_t level, const FileId& fileId, std::uint32_t startBlock)
    : fileId(fileId)
    , startBlock(startBlock)
    , level(level)
{
    Init();
}

Descriptor::Descriptor(Descriptor&& other) noexcept
    : fileId(std::exchange(other.fileId, FileId()))
    , granularity(std::exchange(other.granularity, 0))
    , startBlock(std::exchange(other.startBlock, 0))
    , flags(std::exchange(other.flags, 0))
    , level(std::exchange(other.level, 0))
    , pointers(std::exchange(other.pointers, {}))
{}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other)
    {
        fileId = std::exchange(other.fileId, FileId());
        granularity = std::exchange(other.granularity, 0);
        startBlock = std::exchange(other.startBlock, 0);
        flags = std::exchange(other.flags, 0);
        level = std::exchange(other.level, 0);
        pointers = std::exchange(other.pointers, {});
    }
    return *this;
}

void Descriptor::Init()
{
    if (level == 0)
    {
        THROW_EXCEPTION(AssertionFailedException("Uninitialized descriptor level"));
    }
    if (granularity != 0)
    {
        THROW_EXCEPTION(AssertionFailedException("Already initialized"));
    }
    const std::uint64_t newGranularity = CalculatePointerGranularity(level);
    if (newGranularity == 0)
    {
        THROW_EXCEPTION(AssertionFailedException("Zero capacity"));
    }
    if (startBlock % (newGranularity * Fanout) != 0)
    {
        THROW_EXCEPTION(
            AssertionFailedException("StartBlockId doesn't correspond to descriptor's level"),
            static_cast<unsigned>(level), startBlock);
    }
    granularity = newGranularity;
}

std::int32_t Descriptor::GetPointerIndex(std::uint32_t block) const
{
    if (level == 0)
    {
        THROW_EXCEPTION(AssertionFailedException("Uninitialized descriptor level"));
    }
    const std::uint64_t end = std::uint64_t{startBlock} + granularity * Fanout;
    if (block < startBlock || block >= end)
    {
        return -1;
    }
    return static_cast<std::int32_t>((block - startBlock) / granularity);
}

Pointer Descriptor::GetPointer(std::uint16_t slot) const
{
    if (level == 0)
    {
        THROW_EXCEPTION(AssertionFailedException("Uninitialized descriptor level"));
    }
    RequireSlot(slot);
    return slot < pointers.size() ? pointers[slot] : Pointer();
}

Pointer Descriptor::GetPointerForBlock(std::uint32_t block) const
{
    const std::int32_t slot = GetPointerIndex(block);
    if (slot < 0)
    {
        return Pointer();
    }
    return GetPointer(static_cast<std::uint16_t>(slot));
}

bool Descriptor::HoldsKind(const Pointer& pointer) const
{
    if (level == 0)
    {
        return false;
    }
    return pointer.type == (level == 1 ? Pointer::Type::Data : Pointer::Type::Descriptor);
}

void Descriptor::ReserveFor(std::size_t count)
{
    // A descriptor never holds more than 128 pointers, so the array never needs more room than
    // that; doubling from 65 or more would reserve up to twice as much for every cached one.
    if (count > pointers.capacity() && pointers.capacity() > MaxPointers / 2)
    {
        pointers.reserve(MaxPointers);
    }
}

void Descriptor::SetPointer(std::uint16_t slot, const Pointer& pointer)
{
    if (!HoldsKind(pointer))
    {
        THROW_EXCEPTION(AssertionFailedException("Trying to set invalid pointer type"), pointer);
    }
    RequireSlot(slot);
    if (pointers.size() < std::size_t{slot} + 1)
    {
        ReserveFor(std::size_t{slot} + 1);
        pointers.resize(std::size_t{slot} + 1);
    }
    pointers[slot] = pointer;
}

bool Descriptor::SetDataPointerForBlock(std::uint32_t block, const boost::uuids::uuid& physId,
                                        std::uint32_t offset, std::uint32_t size,
                                        const Version& version)
{
    const std::int32_t slot = GetPointerIndex(block);
    if (slot < 0)
    {
        return false;
    }
    SetPointer(static_cast<std::uint16_t>(slot), Pointer::MakeData(physId, offset, size, version));
    return true;
}

bool Descriptor::SetDescriptorPointerForBlock(std::uint32_t block, const boost::uuids::uuid& physId,
                                              std::uint32_t index, std::uint32_t headerSize)
{
    const std::int32_t slot = GetPointerIndex(block);
    if (slot < 0)
    {
        return false;
    }
    SetPointer(static_cast<std::uint16_t>(slot),
               Pointer::MakeDescriptor(physId, index, headerSize, Version()));
    return true;
}

void Descriptor::DropTrailingUninitialized()
{
    while (!pointers.empty() && pointers.back().IsUninitialized())
    {
        pointers.pop_back();
    }
}

void Descriptor::ClearPointer(std::uint16_t slot)
{
    RequireSlot(slot);
    if (slot >= pointers.size())
    {
        return;
    }
    if (std::size_t{slot} + 1 < pointers.size())
    {
        pointers[slot] = Pointer();
        return;
    }
    pointers.pop_back();
    DropTrailingUninitialized();
}

void Descriptor::Truncate(std::size_t count)
{
    if (count < pointers.size())
    {
        pointers.resize(count);
        DropTrailingUninitialized();
    }
}

void Descriptor::Append(const Pointer& pointer)
{
    if (!HoldsKind(pointer))
    {
        THROW_EXCEPTION(AssertionFailedException("Trying to append invalid pointer type"), pointer);
    }
    if (pointers.size() >= MaxPointers)
    {
        THROW_EXCEPTION(AssertionFailedException("Max number of layout pointers exceeded"));
    }
    ReserveFor(pointers.size() + 1);
    pointers.push_back(pointer);
}

bool Descriptor::SetFlags(std::uint32_t mask, bool on)
{
    const bool wasSet = (flags & mask) != 0;
    flags = on ? (flags | mask) : (flags & ~mask);
    return wasSet;
}

std::uint64_t Descriptor::CalculatePointerGranularity(std::uint8_t level)
{
    if (level == 0 || level > MaxLevel)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid descriptor level"),
                        static_cast<unsigned>(level));
    }
    std::uint64_t granularity = 1;
    for (std::uint8_t i = 1; i < level; ++i)
    {
        granularity *= Fanout;
    }
    return granularity;
}

std::uint64_t Descriptor::CalculateDescriptorCapacity(std::uint8_t level)
{
    if (level == 0)
    {
        return 1;
    }
    return CalculatePointerGranularity(level) * Fanout;
}

std::uint8_t Descriptor::CalculateLevel(std::uint32_t block)
{
    std::uint8_t level = 1;
    for (std::uint64_t factor = Fanout; factor <= block; factor *= Fanout)
    {
        ++level;
    }
    return level;
}

std::size_t Descriptor::SerializedSize() const
{
    const std::size_t versionSize = Version::SerializedSize();
    std::size_t size = versionSize + 9;
    for (const Pointer& pointer : pointers)
    {
        switch (pointer.type)
        {
        case Pointer::Type::Data:
            size += 24 + versionSize;
            break;
        case Pointer::Type::Descriptor:
            size += 24;
            break;
        default:
            size += 16;
            break;
        }
    }
    return size;
}

} // namespace ObjectLayout
