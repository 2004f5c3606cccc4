#include "Common/FileSpace/VersionVector.h"

#include <algorithm>
#include <ostream>
#include <sstream>

VersionVector::VersionVector(std::initializer_list<Version> versions)
{
    for (const Version& version : versions)
    {
        MergeVersion(version);
    }
}

std::pair<bool, std::size_t> VersionVector::Find(NodeId nodeId) const
{
    const auto position = std::lower_bound(
        versions_.begin(), versions_.end(), nodeId,
        [](const Version& entry, NodeId node) { return entry.GetNodeId() < node; });
    const bool found = position != versions_.end() && position->GetNodeId() == nodeId;
    return {found, static_cast<std::size_t>(position - versions_.begin())};
}

std::uint64_t VersionVector::Get(NodeId nodeId) const
{
    const auto [found, position] = Find(nodeId);
    return found ? versions_[position].GetCounter() : 0;
}

bool VersionVector::Contains(NodeId nodeId) const
{
    return Find(nodeId).first;
}

void VersionVector::MergeVersion(const Version& version)
{
    const auto [found, position] = Find(version.GetNodeId());
    if (!found)
    {
        versions_.insert(versions_.begin() + static_cast<std::ptrdiff_t>(position), version);
    }
    else if (versions_[position].GetCounter() < version.GetCounter())
    {
        versions_[position].SetCounter(version.GetCounter());
    }
}

void VersionVector::Merge(const VersionVector& other)
{
    std::vector<Version> merged;
    merged.reserve(versions_.size() + other.versions_.size());
    auto mine = versions_.begin();
    auto theirs = other.versions_.begin();
    while (mine != versions_.end() && theirs != other.versions_.end())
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
            merged.push_back(std::max(*mine++, *theirs++));
        }
    }
    merged.insert(merged.end(), mine, versions_.end());
    merged.insert(merged.end(), theirs, other.versions_.end());
    versions_ = std::move(merged);
}

bool VersionVector::IsCoveredBy(const VersionVector& other) const
{
    // Both lists are sorted by node, so one forward walk over other finds every node.
    auto theirs = other.versions_.begin();
    for (const Version& entry : versions_)
    {
        while (theirs != other.versions_.end() && theirs->GetNodeId() < entry.GetNodeId())
        {
            ++theirs;
        }
        if (theirs == other.versions_.end() || theirs->GetNodeId() != entry.GetNodeId() ||
            theirs->GetCounter() < entry.GetCounter())
        {
            return false;
        }
    }
    return true;
}

bool VersionVector::IsStrictlyCoveredBy(const VersionVector& other) const
{
    if (other.IsEmpty() || !IsCoveredBy(other))
    {
        return false;
    }
    // Covered with as many entries means the same nodes; then only equal counters are not strict.
    return versions_ != other.versions_;
}

std::uint64_t VersionVector::Sum() const
{
    std::uint64_t sum = 0;
    for (const Version& entry : versions_)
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

bool operator==(const VersionVector& left, const VersionVector& right)
{
    auto nonZero = [](const Version& entry) { return entry.GetCounter() != 0; };
    auto mine = std::find_if(left.versions_.begin(), left.versions_.end(), nonZero);
    auto theirs = std::find_if(right.versions_.begin(), right.versions_.end(), nonZero);
    while (mine != left.versions_.end() && theirs != right.versions_.end())
    {
        if (*mine != *theirs)
        {
            return false;
        }
        mine = std::find_if(mine + 1, left.versions_.end(), nonZero);
        theirs = std::find_if(theirs + 1, right.versions_.end(), nonZero);
    }
    return mine == left.versions_.end() && theirs == right.versions_.end();
}

std::ostream& operator<<(std::ostream& stream, const VersionVector& vector)
{
    stream << '{';
    const char* separator = "";
    for (const Version& entry : vector.GetVersions())
    {
        stream << separator << entry;
        separator = ", ";
    }
    return stream << '}';
}
