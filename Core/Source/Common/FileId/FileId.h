#pragma once

#include "Common/BasicTypes/Version.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The identity of a file-system entry: the node that created it and a counter from that node's
// id generator. The same pair as a Version, as a type of its own, with the same order and text
// form, except that the nil id 0:0 prints as "<nil>". A plain value.
//
// The reserved ids and the hash depend on the key-stack version; they read
// CurrentKeyStackVersion() at the moment of the call.
class FileId
{
public:
    constexpr FileId() = default;
    constexpr FileId(NodeId nodeId, std::uint64_t counter)
        : counter_(counter)
        , nodeId_(nodeId)
    {}
    constexpr explicit FileId(const Version& version)
        : FileId(version.GetNodeId(), version.GetCounter())
    {}

    constexpr Version ToVersion() const { return Version(nodeId_, counter_); }

    constexpr NodeId GetNodeId() const { return nodeId_; }
    constexpr std::uint64_t GetCounter() const { return counter_; }

    // The (counter, node id) pair.
    constexpr std::pair<std::uint64_t, NodeId> Value() const { return {counter_, nodeId_}; }

    // The nil id 0:0, which names no entry.
    static constexpr FileId Nil() { return FileId(); }
    constexpr bool IsNil() const { return counter_ == 0 && nodeId_ == 0; }

    // Reserved id number k: counter 0 and node id NodeId::MaxValue() minus k, minus 1 more from
    // key stack 3 on.
    static FileId MakeReserved(std::uint32_t k);
    static FileId MakeReserved(std::uint32_t k, KeyStackVersion keyStack);

    // The root directory (k = 0), the virtual directory that lists the snapshots (k = 3) and the
    // audit directory (k = 5).
    static FileId Root();
    static FileId SnapshotsDir();
    static FileId AuditDir();
    bool IsRoot() const;
    bool IsSnapshotsDir() const;
    bool IsAuditDir() const;

    // Parses "node:counter" as Version::FromString does (whose errors it throws).
    // Throws InvalidArgumentException "Empty FileId" on an empty text and "Invalid FileId: " +
    // text on a text without a colon.
    static FileId FromString(std::string_view text);

    // "node:counter", or "<nil>" for the nil id.
    std::string ToString() const;

    // Below key stack 3 the counter's low 48 bits with the node id's low 16 bits above them; from
    // key stack 3 on the counter's low 32 bits with the node id above them.
    std::uint64_t Hash() const;

    friend constexpr bool operator==(const FileId&, const FileId&) = default;
    friend constexpr std::strong_ordering operator<=>(const FileId& left, const FileId& right)
    {
        return left.ToVersion() <=> right.ToVersion();
    }

private:
    std::uint64_t counter_ = 0;
    NodeId nodeId_;
};

// The file id's text form, "<nil>" for the nil id.
std::ostream& operator<<(std::ostream& stream, const FileId& id);

// "[", then a blank and the text form of each id, then "]": "[ 1:2 <nil>]".
std::ostream& operator<<(std::ostream& stream, const std::vector<FileId>& ids);

// The same identity where it names the data object of a file.
using INodeId = FileId;

// The identity of one directory entry (a link to a node): the same pair and the same stored form
// as a FileId. An entry created without a link of its own uses its node's FileId.
using LinkId = FileId;
using VecINodeIds = std::vector<INodeId>;

template <>
struct std::hash<FileId>
{
    std::size_t operator()(const FileId& id) const { return id.Hash(); }
};

// The key of a directory entry: the parent directory's id and the entry's name. Equal when the
// parents are equal and the names are byte-equal.
struct EntryKey
{
    FileId parent;
    std::string name;

    // A shared empty key: parent 0:0 and an empty name.
    static const EntryKey& Empty();

    friend bool operator==(const EntryKey&, const EntryKey&) = default;
};

// A file id that may be absent. Built empty (0:0, not set) or from a file id (set unless the id
// is nil).
class OptionalFileId
{
public:
    constexpr OptionalFileId() = default;
    constexpr OptionalFileId(const FileId& id)
        : id_(id)
        , isSet_(!id.IsNil())
    {}

    constexpr bool IsSet() const { return isSet_; }

    // The id; 0:0 when not set.
    constexpr const FileId& Get() const { return id_; }

private:
    FileId id_;
    bool isSet_ = false;
};
