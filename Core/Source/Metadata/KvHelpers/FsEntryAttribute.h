#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/FileId/FileId.h"

#include <cstdint>
#include <string>
#include <variant>

// Which nodes see an extended attribute: -1 every node, -2 to -5 reserved classes, any other
// value the id of the one node that sees it. The records only carry it.
using AttributeVisibility = std::int32_t;

// The key part of one extended attribute of an entry.
struct FsEntryAttribute
{
    FileId fileId;
    std::string name;
    AttributeVisibility visibility = -1;

    friend bool operator==(const FsEntryAttribute&, const FsEntryAttribute&) = default;
};

// The parts of an encrypted attribute value: the IV that encrypted it and the encrypted bytes.
// Both point into the value tuple that was parsed and stay valid only as long as it.
struct EncryptedAttributeValue
{
    MemRange iv;
    MemRange ciphertext;
};

// A decoded stored attribute value: the encrypted bytes, or the data stream that holds them.
using FsEntryAttributeValue = std::variant<EncryptedAttributeValue, FileId>;

// The tag of a stored value of filespace versions 11 and later; no other value is valid.
enum class FsEntryAttributeType : std::uint8_t
{
    EncryptedValue = 0,
    DataStream = 1,
};
