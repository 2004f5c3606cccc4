/*
 * Keeps a list of per-node counters sorted by node id, and merges, compares and stores such lists.
 * The single-node operations go through Find, whose binary search also yields the insertion point.
 * The operations on two vectors walk both lists forward together. All of this rests on strictly
 * ascending node ids, so each path that adds entries keeps that order, and Deserialize refuses
 * bytes that break it.
 */
#include "Common/FileSpace/VersionVector.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"

#include <boost/endian/conversion.hpp>

#include <algorithm>
#include <ostream>
#include <sstream>

namespace {

constexpr std::size_t CountSize = sizeof(std::uint64_t);

// Serves both the mutable and the const iterators, and lets IsCoveredBy search from a position
// inside the list.
template <typename Position>
Position LowerBound(Position first, Position last, NodeId nodeId)
{
    return std::lower_bound(first, last, nodeId, [](const Version& entry, NodeId node) {
        return entry.GetNodeId() < node;
    });
}

} // namespace

const VersionVector VersionVector::Empty;

VersionVector::VersionVector(std::initializer_list<Version> versions)
{
    // Going through Merge makes the order of the arguments irrelevant: 2:3, 1:5, 2:1 gives {1:5,
    // 2:3}.
    for (const Version& version : versions)
    {
        Merge(version);
    }
}

VersionVector::Iterator VersionVector::Add(const Version& version)
{
    Iterator position;
    if (Find(version.GetNodeId(), position))
    {
        THROW_EXCEPTION(VersionIdError("The ID already exists in the version vector."),
                        version.GetNodeId());
    }
    // A failed Find leaves position at the first larger node id, or at the end, so inserting there
    // keeps the list sorted without a second search.
    return versions.insert(position, version);
}

void VersionVector::Update(NodeId nodeId, std::uint64_t counter)
{
    Iterator position;
    if (!Find(nodeId, position))
    {
        THROW_EXCEPTION(VersionIdError("The ID do not exist in the version vector."), nodeId);
    }
    // Only the counter changes, so the entry keeps its sorted place. Unlike Merge, this can lower
    // it.
    position->SetCounter(counter);
}

bool VersionVector::Find(NodeId nodeId, Iterator& position)
{
    position = LowerBound(versions.begin(), versions.end(), nodeId);
    return position != versions.end() && position->GetNodeId() == nodeId;
}

bool VersionVector::Find(NodeId nodeId, ConstIterator& position) const
{
    position = LowerBound(versions.begin(), versions.end(), nodeId);
    return position != versions.end() && position->GetNodeId() == nodeId;
}

VersionVector::Iterator VersionVector::Erase(Iterator position)
{
    return versions.erase(position);
}

std::uint64_t VersionVector::Get(NodeId nodeId) const
{
    ConstIterator position;
    // A result of 0 can also come from an entry whose counter is 0; Contains tells the two apart.
    return Find(nodeId, position) ? position->GetCounter() : 0;
}

bool VersionVector::Contains(NodeId nodeId) const
{
    ConstIterator position;
    return Find(nodeId, position);
}

void VersionVector::Merge(const Version& version)
{
    Iterator position;
    if (!Find(version.GetNodeId(), position))
    {
        // As in Add, the failed search has already found the sorted place. Merging 1:3 into {1:5}
        // changes nothing, and merging 1:7 gives {1:7}.
        versions.insert(position, version);
    }
    else if (position->GetCounter() < version.GetCounter())
    {
        position->SetCounter(version.GetCounter());
    }
}

void VersionVector::Merge(const VersionVector& other)
{
    // The result is built apart in one linear pass, so both inputs stay intact while they are
    // read, even when other is this vector. {1:5, 3:2} with {1:4, 2:7} gives {1:5, 2:7, 3:2}.
    std::vector<Version> merged;
    merged.reserve(versions.size() + other.versions.size());
    auto mine = versions.begin();
    auto theirs = other.versions.begin();
    while (mine != versions.end() && theirs != other.versions.end())
    {
        if (mine->GetNodeId() < theirs->GetNodeId())
        {
            merged.push_back(*mine++);
        }
        else if (theirs->GetNodeId() < mine->GetNodeId())
        {
            merged.push_back(*theirs++);
        }
        else
        {
            // Both sides advance, so the node appears once in the result. The node ids are equal
            // here, so the counter decides which entry is larger.
            merged.push_back(std::max(*mine++, *theirs++));
        }
    }
    // At least one of the two lists is used up by now, so at most one of these inserts adds
    // entries, all with node ids above those already merged.
    merged.insert(merged.end(), mine, versions.end());
    merged.insert(merged.end(), theirs, other.versions.end());
    versions = std::move(merged);
}

bool VersionVector::IsCoveredBy(const VersionVector& other) const
{
    // Both lists are sorted by node, so one forward walk over other finds every node.
    auto theirs = other.versions.begin();
    for (const Version& entry : versions)
    {
        // The search resumes where the last one stopped, as later entries have larger node ids.
        // {1:5} is covered by {1:6, 2:1}, but {1:5, 3:1} is not, since node 3 is missing there.
        theirs = LowerBound(theirs, other.versions.end(), entry.GetNodeId());
        if (theirs == other.versions.end() || theirs->GetNodeId() != entry.GetNodeId() ||
            theirs->GetCounter() < entry.GetCounter())
        {
            return false;
        }
    }
    return true;
}

bool operator<(const VersionVector& left, const VersionVector& right)
{
    // This is a partial order: of {1:6} and {2:1} neither is before the other, so a false result
    // does not mean that right is before or equal to left.
    if (right.IsEmpty() || !left.IsCoveredBy(right))
    {
        return false;
    }
    // Covered: every node of left is in right with a counter at least as large, so only equal
    // counters on the same number of entries are not strictly before.
    return left.Size() < right.Size() ||
           !std::equal(left.versions.begin(), left.versions.end(), right.versions.begin());
}

std::uint64_t VersionVector::Sum() const
{
    std::uint64_t sum = 0;
    for (const Version& entry : versions)
    {
        sum += entry.GetCounter();
    }
    return sum;
}

std::string VersionVector::ToString() const
{
    std::ostringstream text;
    text << *this;
    return text.str();
}

std::size_t VersionVector::SerializedSize() const
{
    return CountSize + versions.size() * Version::SerializedSize();
}

std::size_t VersionVector::Serialize(MutableBufferBase& buffer, std::size_t offset) const
{
    // Built apart first: an entry that the narrow form cannot hold must leave the caller's
    // buffer as it was, not with the count and the entries before it.
    MutableBuffer bytes(SerializedSize());
    // The count is brought into little-endian order before its raw bytes are copied, so the stored
    // form does not depend on the host.
    const std::uint64_t count = boost::endian::native_to_little(std::uint64_t{versions.size()});
    bytes.Copy(MemRange(reinterpret_cast<const char*>(&count), CountSize), 0, CountSize);
    std::size_t end = CountSize;
    for (const Version& entry : versions)
    {
        // Each entry returns the offset after itself, where the next one starts. Two entries end
        // at 8 + 2 * 12 = 32 from key stack 3 on, and at 24 below it.
        end = entry.Serialize(bytes, end);
    }
    buffer.Copy(bytes.GetMemRange(), offset, end);
    return offset + end;
}

VersionVector VersionVector::Deserialize(MemRange range)
{
    // The key stack is read once here, so one width holds for the whole list.
    return Deserialize(range, CurrentKeyStackVersion());
}

VersionVector VersionVector::Deserialize(MemRange range, KeyStackVersion keyStack)
{
    // This read must come first: it fails on fewer than 8 bytes, and so keeps the subtraction
    // below from wrapping around.
    const std::uint64_t count = boost::endian::little_to_native(range.Read<std::uint64_t>(0));
    const std::size_t entrySize = Version::SerializedSize(keyStack);
    // The division drops a partial entry at the end: 30 bytes under key stack 3 leave 22, room for
    // one entry of 12, so a count of 2 is refused.
    const std::size_t available = (range.GetSize() - CountSize) / entrySize;
    if (count > available)
    {
        THROW_EXCEPTION(SerializationException("Unable to deserialize VersionVector: the count "
                                               "exceeds the stored entries"),
                        count, available);
    }
    VersionVector vector;
    // The count is now bounded by the bytes at hand, so a corrupt one cannot cause a huge
    // allocation.
    vector.versions.reserve(count);
    for (std::size_t offset = CountSize; vector.versions.size() < count; offset += entrySize)
    {
        const Version entry = Version::Deserialize(MemRange(range, offset, entrySize), keyStack);
        // Every lookup is a binary search over sorted, distinct node ids: a list out of order
        // would answer wrongly without any error, so it is refused here.
        if (!vector.versions.empty() && entry.GetNodeId() <= vector.versions.back().GetNodeId())
        {
            THROW_EXCEPTION(SerializationException("Unable to deserialize VersionVector: node ids "
                                                   "are not in strictly ascending order"),
                            vector.versions.back().GetNodeId(), entry.GetNodeId());
        }
        vector.versions.push_back(entry);
    }
    return vector;
}

bool operator==(const VersionVector& left, const VersionVector& right)
{
    // Both walks stop only at non-zero counters, so {1:5, 2:0} equals {1:5}, and {1:0} equals the
    // empty vector. Comparing sizes first would break this.
    auto nonZero = [](const Version& entry) { return entry.GetCounter() != 0; };
    auto mine = std::find_if(left.versions.begin(), left.versions.end(), nonZero);
    auto theirs = std::find_if(right.versions.begin(), right.versions.end(), nonZero);
    while (mine != left.versions.end() && theirs != right.versions.end())
    {
        if (*mine != *theirs)
        {
            return false;
        }
        mine = std::find_if(mine + 1, left.versions.end(), nonZero);
        theirs = std::find_if(theirs + 1, right.versions.end(), nonZero);
    }
    // An iterator that is not at its end stands on a non-zero entry that the other side lacks, so
    // both must be used up.
    return mine == left.versions.end() && theirs == right.versions.end();
}

std::ostream& operator<<(std::ostream& stream, const VersionVector& vector)
{
    stream << '{';
    // Empty before the first entry and a comma after it, so an empty vector prints as "{}".
    const char* separator = "";
    for (const Version& entry : vector.GetVersions())
    {
        stream << separator << entry;
        separator = ", ";
    }
    return stream << '}';
}
