#include "Metadata/Helpers/SetAttributeHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/InvalidConfigException.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Metadata/FileAttributeRecords.h"

#include <limits>
#include <utility>
#include <variant>

namespace SetAttributeHelper {

Interface::Interface(const LinkId& linkId, const FileId& fileId, std::string name,
                     AttributeVisibility visibility, std::uint32_t setFlags, std::uint64_t position,
                     std::optional<std::string> path,
                     const FileAttributeKvHelperWrapperBase* helper, DataStreamWriterBase* writer)
    : linkId(linkId)
    , fileId(fileId)
    , name(std::move(name))
    , visibility(visibility)
    , setFlags(setFlags)
    , position(position)
    , path(std::move(path))
    , helper(helper)
    , writer(writer)
    , updateInPlace((setFlags & SetAttrParams::UpdateInPlace) != 0)
{
    Validate();
}

void Interface::Validate() const
{
    if (helper == nullptr || writer == nullptr)
    {
        THROW_EXCEPTION(InvalidConfigException("Invalid configuration."));
    }
}

Tuple Interface::MakeKey() const
{
    return helper->MakeAttributeKey(FsEntryAttribute{fileId, name, visibility});
}

Tuple Interface::MakeValue(const MemRange& bytes, const AttributeContent& previous) const
{
    if (std::holds_alternative<FileId>(previous))
    {
        return MakeDataStreamValue(bytes, previous);
    }
    if (!std::get<MutableBuffer>(previous).IsEmpty())
    {
        return MakeInlineValue(bytes, previous);
    }
    // The size the value would have; a position near the top of the range saturates instead of
    // wrapping round to a small size.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - bytes.GetSize();
    const std::uint64_t total =
        position > room ? std::numeric_limits<std::uint64_t>::max() : position + bytes.GetSize();
    if (writer->ShouldUseDataStream(name, total))
    {
        return MakeDataStreamValue(bytes, previous);
    }
    return MakeInlineValue(bytes, previous);
}

Tuple Interface::MakeInlineValue(const MemRange& bytes, const AttributeContent& previous) const
{
    MutableBuffer stored;
    const auto* previousBytes = std::get_if<MutableBuffer>(&previous);
    if (updateInPlace && previousBytes != nullptr)
    {
        stored = *previousBytes;
    }
    // Copying at `position` zero-fills whatever lies between the kept bytes and it.
    stored.Copy(bytes, position, bytes.GetSize());
    return helper->MakeAttributeValue(linkId, stored.GetMemRange());
}

Tuple Interface::MakeDataStreamValue(const MemRange& bytes, const AttributeContent& previous) const
{
    const auto* previousStream = std::get_if<FileId>(&previous);
    FileId stream = previousStream != nullptr ? *previousStream : FileId();
    writer->Write(DataStreamWriteRequest{name, bytes, position, updateInPlace, fileId, path},
                  &stream);
    return helper->MakeAttributeValue(stream);
}

} // namespace SetAttributeHelper
