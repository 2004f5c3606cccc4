#pragma once

#include "Common/BasicTypes/Version.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

// The latest counter seen from each node: a list of Versions sorted by node id in ascending
// order, at most one per node. Answers the coverage questions of synchronisation. Text form:
// "{1:5, 2:3}". A plain value; lookups are binary searches.
class VersionVector
{
public:
    VersionVector() = default;

    // Merges each of the versions in (so a node given twice keeps its larger counter).
    VersionVector(std::initializer_list<Version> versions);

    // The entries, sorted by node id.
    const std::vector<Version>& GetVersions() const { return versions_; }
    std::size_t Size() const { return versions_.size(); }
    bool IsEmpty() const { return versions_.empty(); }

    // The node's counter, 0 when the node has no entry. Get and GetCounter are the same.
    std::uint64_t Get(NodeId nodeId) const;
    std::uint64_t GetCounter(NodeId nodeId) const { return Get(nodeId); }

    bool Contains(NodeId nodeId) const;

    // Whether the node has an entry, and the position of the first entry whose node id is not
    // below it (where an entry of the node is or would be inserted).
    std::pair<bool, std::size_t> Find(NodeId nodeId) const;

    // Inserts the version at its sorted position, or raises the node's counter to it when the
    // node has an entry already; a smaller counter changes nothing.
    void MergeVersion(const Version& version);

    // Afterwards the vector holds, for every node of either vector, the larger counter.
    void Merge(const VersionVector& other);

    // Whether every entry of this vector has an entry of the same node in other with a counter at
    // least as large. An empty vector is covered by anything.
    bool IsCoveredBy(const VersionVector& other) const;

    // Covered by other and not equal to it; never by an empty vector.
    bool IsStrictlyCoveredBy(const VersionVector& other) const;

    // The sum of all counters, wrapping modulo 2^64.
    std::uint64_t Sum() const;

    std::string ToString() const;

    // Entries with counter 0 count as absent on both sides.
    friend bool operator==(const VersionVector& left, const VersionVector& right);

private:
    std::vector<Version> versions_;
};

std::ostream& operator<<(std::ostream& stream, const VersionVector& vector);
