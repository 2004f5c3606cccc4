#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/FileId/FileId.h"
#include "Common/Tuple/Tuple.h"
#include "Metadata/DataStream/DataStreamWriterBase.h"
#include "Metadata/KvHelpers/FileAttributeKvHelperWrapperBase.h"

#include <cstdint>
#include <optional>
#include <string>

namespace SetAttributeHelper {

// The record that one attribute write makes: its key, and its value from the new bytes and the
// value it replaces. Lives for one write; the helper and the writer are not owned.
struct Interface
{
    // Throws InvalidConfigException "Invalid configuration." (Validate).
    Interface(const LinkId& linkId, const FileId& fileId, std::string name,
              AttributeVisibility visibility, std::uint32_t setFlags, std::uint64_t position,
              std::optional<std::string> path, const FileAttributeKvHelperWrapperBase* helper,
              DataStreamWriterBase* writer);

    // Throws InvalidConfigException "Invalid configuration." without the key/value helper or the
    // data-stream writer.
    void Validate() const;

    // The record key of {fileId, name, visibility}.
    Tuple MakeKey() const;

    // The record value. A value that lived in a data stream stays there; a non-empty inline
    // value stays inline; otherwise the writer decides by the total size. Inline, the stored
    // bytes are the new bytes at `position`: written over the previous bytes when updating in
    // place (gaps zero-filled), else after `position` zero bytes. Throws what the helper (the
    // attribute key), the writer or the buffer (a value too large to hold) throw.
    Tuple MakeValue(const MemRange& bytes, const AttributeContent& previous) const;

    LinkId linkId;
    FileId fileId;
    std::string name;
    // Already resolved: never 0 or 1.
    AttributeVisibility visibility;
    std::uint32_t setFlags;
    std::uint64_t position;
    std::optional<std::string> path;
    const FileAttributeKvHelperWrapperBase* helper;
    DataStreamWriterBase* writer;
    bool updateInPlace;

private:
    Tuple MakeInlineValue(const MemRange& bytes, const AttributeContent& previous) const;
    Tuple MakeDataStreamValue(const MemRange& bytes, const AttributeContent& previous) const;
};

} // namespace SetAttributeHelper
