/*
 * Supplies the value operations of FsEntry: comparing attributes, printing types, default modes
 * and filtering lists by file id.
 */
#include "Common/FileSystem/FsEntry.h"

#include <algorithm>
#include <cstring>
#include <utility>

FsEntry::Attrib::Attrib(std::string name, const MemRange& value)
    : name(std::move(name))
    , value(value)
{}

FsEntry::Attrib::Attrib(std::string name, std::string_view value)
    : Attrib(std::move(name), MemRange(value))
{}

bool operator==(const FsEntry::Attrib& left, const FsEntry::Attrib& right)
{
    // Sizes are compared first so that memcmp stays within both buffers. Empty values skip it,
    // since memcmp must not receive null pointers even for length 0.
    return left.name == right.name && left.value.GetSize() == right.value.GetSize() &&
           (left.value.GetSize() == 0 ||
            std::memcmp(left.value.GetBegin(), right.value.GetBegin(), left.value.GetSize()) == 0);
}

std::ostream& operator<<(std::ostream& stream, FsEntry::Type type)
{
    switch (type)
    {
    case FsEntry::Type::File:
        return stream << "File";
    case FsEntry::Type::Directory:
        return stream << "Dir";
    case FsEntry::Type::Link:
        return stream << "Link";
    case FsEntry::Type::DataStream:
        return stream << "DataStream";
    }
    return stream;
}

void RemoveEntriesWithId(std::vector<FsEntry>& entries, const FileId& id)
{
    // id is read while entries are being moved, so it must not refer to an element of the same
    // vector.
    std::erase_if(entries, [&id](const FsEntry& entry) { return entry.fileId == id; });
}

std::uint32_t DefaultUnixMode(FsEntry::Type type)
{
    switch (type)
    {
    case FsEntry::Type::File:
        // Octal: 0100000 marks a regular file and 0644 holds the permissions. The default case
        // carries no type bits.
        return 0100644;
    case FsEntry::Type::Directory:
        return 040755;
    case FsEntry::Type::Link:
        return 0120777;
    default:
        return 0777;
    }
}
