#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// One directory entry with its attributes, as the file system hands it out: the link (directory
// entry) and node ids, the snapshot it was read from, its own name (not the path), size, type,
// times (nanoseconds since the Unix epoch, system clock), Unix owner and mode, Windows attributes
// and, when the lookup asked for them, its extended attributes. The entry owns its name and its
// attributes and is passed and returned by value.
struct FsEntry
{
    // The kind of an entry; one byte in every stored record, so the values never change. 0 is
    // the unset value of a default entry.
    enum class Type : std::uint8_t
    {
        File = 1,
        Directory = 2,
        Link = 3,
        DataStream = 4,
    };

    // One extended attribute: its name and its value bytes (the value's length is the
    // attribute's size).
    struct Attrib
    {
        std::string name;
        MutableBuffer value;

        Attrib() = default;
        Attrib(std::string name, const MemRange& value);
        // A value given as text, byte for byte.
        Attrib(std::string name, std::string_view value);

        // Equal names and equal value bytes.
        friend bool operator==(const Attrib& left, const Attrib& right);
    };

    // The Unix user or group id of an entry whose owner has not been filled in.
    static constexpr std::uint32_t NoUnixId = 0xFFFFFFFF;

    // Nil when unset.
    LinkId linkId;
    // Nil when unset.
    FileId fileId;
    // The snapshot whose view the entry was read from; -1 for the live filespace.
    std::int32_t snapshotId = 0;
    // UTF-8; empty for the root and for an entry whose name could not be decrypted.
    std::string name;
    // Bytes, from the file metadata; 0 for the root.
    std::uint64_t size = 0;
    Type type{};
    // The root of the file system as this client sees it.
    bool isRoot = false;
    // The root of a share granted to the user.
    bool isShare = false;
    // Shown only through the virtual tree of a user restricted to shares (a share at the virtual
    // root, or a directory seen only because shares lie below it), not read from the metadata.
    bool isVirtual = false;
    // Nanoseconds since the Unix epoch, from the file metadata; 0 for the root.
    std::uint64_t creationTime = 0;
    std::uint64_t updateTime = 0;
    std::uint32_t unixUserId = NoUnixId;
    std::uint32_t unixGroupId = NoUnixId;
    // File-type and permission bits, as in the mode word of POSIX file status.
    std::uint32_t unixMode = 0;
    // Always 0 on this platform.
    std::uint32_t windowsAttributes = 0;
    // Filled only when the lookup asked for them.
    std::vector<Attrib> attributes;
};

// Writes the text of an entry type: "File", "Dir", "Link", "DataStream"; any other value (0
// included) writes nothing.
std::ostream& operator<<(std::ostream& stream, FsEntry::Type type);

// The Unix mode of an entry that stores none: 0100644 for a file, 040755 for a directory,
// 0120777 for a link, 0777 for anything else.
std::uint32_t DefaultUnixMode(FsEntry::Type type);

// Removes every entry whose file id equals id, keeping the order of the rest.
void RemoveEntriesWithId(std::vector<FsEntry>& entries, const FileId& id);
