#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Buffers/MemRange.h"
#include "Common/FileSpace/KeyStackVersion.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

class MutableBufferBase;

// The error of the operations that refuse a node id: adding a node that has an entry already,
// updating one that has none. Always thrown wrapped with its throw site.
class VersionIdError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The latest counter seen from each node: a list of Versions sorted by node id in ascending
// order (unsigned), at most one per node. Sync times, fetch bounds, garbage-collection times and
// snapshot points are all version vectors. Text form: "{1:5, 2:3}". A plain value without locking;
// lookups are binary searches and comparisons one forward walk over both operands.
//
// Entries with counter 0 may exist and count like any other entry, except for equality, which
// treats them as absent.
class VersionVector
{
public:
    // A position in the entries; inserting or erasing invalidates it.
    using Iterator = std::vector<Version>::iterator;
    using ConstIterator = std::vector<Version>::const_iterator;

    // The process-wide empty vector: "no value" for a start time or a limit; compare with it.
    static const VersionVector Empty;

    VersionVector() = default;

    // Merges each of the versions in (so a node given twice keeps its larger counter).
    VersionVector(std::initializer_list<Version> versions);

    // The entries, sorted by node id.
    const std::vector<Version>& GetVersions() const { return versions; }
    std::size_t Size() const { return versions.size(); }
    bool IsEmpty() const { return versions.empty(); }

    Iterator begin() { return versions.begin(); }
    Iterator end() { return versions.end(); }
    ConstIterator begin() const { return versions.begin(); }
    ConstIterator end() const { return versions.end(); }

    // Inserts the version, counter unchanged, at its sorted place and returns its position.
    // Throws VersionIdError "The ID already exists in the version vector." when the node has an
    // entry; the vector is then unchanged.
    Iterator Add(const Version& version);

    // Sets the node's counter, also to a lower value. Throws VersionIdError "The ID do not exist
    // in the version vector." when the node has no entry; the vector is then unchanged.
    void Update(NodeId nodeId, std::uint64_t counter);

    // Sets position to the first entry whose node id is not below nodeId (the end when none) and
    // answers whether that entry is nodeId's. Erase takes the position to remove the entry.
    bool Find(NodeId nodeId, Iterator& position);
    bool Find(NodeId nodeId, ConstIterator& position) const;

    // Removes the entry at position (a valid entry, not the end); the later entries move up.
    // Returns the position after it.
    Iterator Erase(Iterator position);

    // The node's counter, 0 when the node has no entry. Get and GetCounter are the same.
    std::uint64_t Get(NodeId nodeId) const;
    std::uint64_t GetCounter(NodeId nodeId) const { return Get(nodeId); }

    // Whether the node has an entry, whatever its counter.
    bool Contains(NodeId nodeId) const;

    // Inserts the version at its sorted position, or raises the node's counter to it when the
    // node has an entry already; a smaller counter changes nothing.
    void Merge(const Version& version);

    // Afterwards the vector holds, for every node of either vector, the larger counter.
    void Merge(const VersionVector& other);

    // Whether every entry of this vector has an entry of the same node in other with a counter at
    // least as large. An empty vector is covered by anything; zero counters are not skipped.
    bool IsCoveredBy(const VersionVector& other) const;

    // The sum of all counters, wrapping modulo 2^64.
    std::uint64_t Sum() const;

    std::string ToString() const;

    // Stored form: the entry count as 8 little-endian bytes, then each entry in Version's stored
    // form for the current key stack (12 bytes from key stack 3 on, 8 below).
    std::size_t SerializedSize() const;

    // Writes the stored form at offset through the buffer's Copy (which grows it) and returns the
    // offset after it. Throws SerializationException, writing nothing, when an entry does not fit
    // the narrow form of a key stack below 3.
    std::size_t Serialize(MutableBufferBase& buffer, std::size_t offset) const;

    // Reads the stored form from the start of range, in the widths of the current key stack or
    // of the key stack given; bytes after it are ignored. The bytes come from the hub and the
    // store, so they are checked before anything is allocated: fewer than 8 bytes fail the range
    // check (std::bad_cast); a count that the remaining bytes cannot hold, and node ids that are
    // not strictly ascending, throw SerializationException.
    static VersionVector Deserialize(MemRange range);
    static VersionVector Deserialize(MemRange range, KeyStackVersion keyStack);

    // Equality that treats entries with counter 0 as absent on both sides.
    friend bool operator==(const VersionVector& left, const VersionVector& right);

    // Strict dominance: every entry of left has an entry of the same node in right with a counter
    // at least as large, and some counter is smaller or right has more entries. Nothing is before
    // the empty vector; the empty vector is before every other one. Zero counters are not
    // skipped, so {1:1} < {1:1, 2:0}.
    friend bool operator<(const VersionVector& left, const VersionVector& right);

private:
    std::vector<Version> versions;
};

std::ostream& operator<<(std::ostream& stream, const VersionVector& vector);
