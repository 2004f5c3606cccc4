#include "BlockStore/Common/Block.h"

#include "BlockStore/Common/AuxDataHelper.h"
#include "BlockStore/Common/MetadataOperationUtils.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Metadata/FileMetadataOperation.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace BlockStore {

Block::Block(Block&& other) noexcept
    : index(other.index)
    , buffer(std::move(other.buffer))
{
    other.index = MovedOutIndex;
}

Block& Block::operator=(Block&& other) noexcept
{
    if (this != &other)
    {
        index = other.index;
        buffer = std::move(other.buffer);
        other.index = MovedOutIndex;
    }
    return *this;
}

std::shared_ptr<Block> Block::CreateShared(std::int32_t index, std::size_t rawSize)
{
    auto block = std::make_shared<Block>();
    block->buffer.AllocateRawBuffer(rawSize);
    block->index = index;
    return block;
}

std::shared_ptr<Block> Block::CreateSharedForData(std::int32_t index, std::size_t dataSize)
{
    auto block = std::make_shared<Block>();
    block->buffer.AllocateRawBuffer(dataSize + BlockBuffer::AuxBufferSize);
    block->buffer.ClearAuxBuffer();
    block->index = index;
    return block;
}

AuxData Block::GetAuxData() const
{
    if (!buffer.IsAllocated())
    {
        return {};
    }
    return AuxDataHelper::Parse(buffer.GetAuxBuffer().GetMemRange());
}

void Block::SetAuxData(const AuxData& entries)
{
    const std::size_t rawSize =
        buffer.IsAllocated() ? buffer.GetRawBuffer().GetSize() : BlockBuffer::AuxBufferSize;
    const MutableBuffer encoded = AuxDataHelper::Serialize(entries, rawSize);
    // Refused before the area is touched: zeroing it first would lose the entries already there
    // (the encryption stage's tag and IV among them), and with them the block.
    if (encoded.GetSize() > BlockBuffer::AuxBufferSize)
    {
        THROW_EXCEPTION(std::out_of_range("This buffer cannot be expanded!"), encoded.GetSize(),
                        BlockBuffer::AuxBufferSize);
    }
    if (!buffer.IsAllocated())
    {
        buffer.AllocateRawBuffer(BlockBuffer::AuxBufferSize);
    }
    BasicMutableBuffer& aux = buffer.ResetAuxBuffer();
    if (!encoded.IsEmpty())
    {
        aux.Copy(encoded.GetMemRange(), 0, 0);
    }
}

bool Block::HasMetadataOperation() const
{
    return buffer.IsAllocated() && AuxDataHelper::Find(buffer.GetAuxBuffer().GetMemRange(),
                                                       MetadataOperationUtils::MetadataKey)
                                       .has_value();
}

bool Block::GetMetadataOperation(FileMetadataOperation& operation) const
{
    if (!buffer.IsAllocated())
    {
        return false;
    }
    const std::optional<std::string> found = AuxDataHelper::Find(
        buffer.GetAuxBuffer().GetMemRange(), MetadataOperationUtils::MetadataKey);
    if (!found)
    {
        return false;
    }
    operation = FileMetadataOperation::Deserialize(*found);
    return true;
}

bool Block::GetMetadataOperation(const AuxData& entries, FileMetadataOperation& operation)
{
    auto found = entries.find(MetadataOperationUtils::MetadataKey);
    if (found == entries.end())
    {
        return false;
    }
    operation = FileMetadataOperation::Deserialize(found->second);
    return true;
}

void Block::SetMetadataOperation(const FileMetadataOperation& operation)
{
    std::string serialized = operation.Serialize();
    AuxData entries = GetAuxData();
    entries[MetadataOperationUtils::MetadataKey] = std::move(serialized);
    SetAuxData(entries);
}

bool Block::RemoveMetadataOperation()
{
    return RemoveAuxEntry(MetadataOperationUtils::MetadataKey);
}

void Block::MarkExternalData()
{
    AuxData entries = GetAuxData();
    entries[ExternalDataKey] = "1";
    SetAuxData(entries);
}

bool Block::UnmarkExternalData()
{
    return RemoveAuxEntry(ExternalDataKey);
}

bool Block::RemoveAuxEntry(const char* key)
{
    // Most blocks lack the entry (every block read from an object is cleared of the external
    // mark): looked for first, it costs no map of all the entries. Read through the constant
    // buffer, which leaves a borrowed block borrowing: a writable view takes a copy first.
    if (!buffer.IsAllocated() ||
        !AuxDataHelper::Find(std::as_const(buffer).GetAuxBuffer().GetMemRange(), key))
    {
        return false;
    }
    AuxData entries = GetAuxData();
    if (entries.erase(key) == 0)
    {
        return false;
    }
    SetAuxData(entries);
    return true;
}

} // namespace BlockStore
