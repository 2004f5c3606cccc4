#pragma once

#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"
#include "KeyStore/Common/KeyValue.h"
#include "Metadata/FsNotification.h"
#include "Metadata/KvHelpers/FsEntryAttribute.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The records that pass across the attribute manager's interface.

// One listed attribute: its name and its value's size in bytes.
struct ListAttrElem
{
    std::string name;
    std::uint64_t size = 0;

    friend bool operator==(const ListAttrElem&, const ListAttrElem&) = default;
};

using ListAttrResult = std::vector<ListAttrElem>;

struct GetAttrParams
{
    // Bit of readFlags: read no more than the output buffer's current size.
    static constexpr std::uint32_t LimitToBuffer = 1;

    std::string name;
    std::uint32_t readFlags = 0;
    // Offset of the first byte to read.
    std::uint64_t position = 0;
};

struct SetAttrParams
{
    // Bits of setFlags (others are ignored): fail when the attribute exists, fail when it does
    // not, write the bytes into the existing value at `position` instead of replacing it.
    static constexpr std::uint32_t CreateOnly = 1;
    static constexpr std::uint32_t ReplaceOnly = 2;
    static constexpr std::uint32_t UpdateInPlace = 4;

    std::string name;
    // 0 derives it from the name, 1 makes the record private to this node.
    AttributeVisibility visibility = 0;
    std::uint32_t setFlags = 0;
    // Offset at which the bytes are written.
    std::uint64_t position = 0;
};

// Handed unchanged to the data-stream writer.
struct SetAttributeHints
{
    std::optional<std::string> path;
};

struct SetAttrResult
{
    FileId fileId;
    // An attribute of that name was visible before.
    bool existed = false;
};

struct RemoveAttrOutcome
{
    FileId fileId;
    // At least one record was deleted.
    bool removed = false;
};

// One attribute record with its stored visibility and its plaintext value, as copied from one
// entry to another.
struct FsEntryAttributeData
{
    std::string name;
    AttributeVisibility visibility = -1;
    MutableBuffer value;
};

// The attribute records of some names of one node, read in the same store call as the node's
// entry so that a reader of those names needs no read of its own. `names` says what was asked;
// `records` holds every record of those names, of any visibility, as the store keeps them (key
// and stored value), name by name; `read` says whether they were read at all (an entry found
// another way, a virtual one, comes without them).
struct NamedAttributeRecords
{
    std::vector<std::string> names;
    std::vector<KeyValue> records;
    bool read = false;
};

// An attribute of a node changed on another client.
class AttrNotification : public FsNotification
{
public:
    AttrNotification(const FileId& fileId, std::string name)
        : FsNotification(FsNotificationType::Attribute)
        , fileId(fileId)
        , name(std::move(name))
    {}

    FileId fileId;
    std::string name;
};
