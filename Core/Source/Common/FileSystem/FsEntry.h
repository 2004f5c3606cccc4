#pragma once

#include "Common/FileId/FileId.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A directory entry as an entry listing returns it: the link (directory entry) and node ids, the
// snapshot it was read from, its name, type, sizes, times (microseconds since the Unix epoch),
// owner, mode and extended attributes. A new entry starts from the defaults below: nil ids, no
// type, no owner (all ones) and mode 0.
struct FsEntry
{
    // The kind of an entry; one byte in every stored record, so the values never change.
    enum class Type : std::uint8_t
    {
        File = 1,
        Directory = 2,
        Link = 3,
        DataStream = 4,
    };

    // One extended attribute: its name and its value bytes.
    struct Attrib
    {
        std::string name;
        std::string value;

        friend bool operator==(const Attrib&, const Attrib&) = default;
    };

    // The owner when none is known: user id and group id both all ones.
    static constexpr std::uint64_t NoOwner = ~std::uint64_t{0};

    LinkId linkId;
    FileId fileId;
    std::int32_t snapshotId = 0;
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t allocationSize = 0;
    Type type{};
    bool isRoot = false;
    bool isShared = false;
    std::int64_t creationTime = 0;
    // The update time.
    std::int64_t modificationTime = 0;
    std::int64_t accessTime = 0;
    // User id in the low 32 bits, group id in the high 32 bits.
    std::uint64_t owner = NoOwner;
    std::uint32_t mode = 0;
    std::vector<Attrib> attributes;
};

// Removes every entry whose file id equals id, keeping the order of the rest.
void RemoveEntriesWithId(std::vector<FsEntry>& entries, const FileId& id);
