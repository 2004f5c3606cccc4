#pragma once

#include "Common/BasicTypes/Version.h"
#include "MetaStore/Common/Iterators/FilteredIterator.h"
#include "MetaStore/Common/Iterators/StageIteratorUnwrapper.h"

#include <memory>

namespace VersionSpace {
// Decides which records a caller that has synchronised up to a version still needs: every
// record of the stages' own key spaces (above 20), every live record (no state or state 0), and
// a record in any other state only when its store time lies after the version (node id first,
// then counter); a record without a store time counts as stored at the zero version and so is
// never taken. Throws BadValueException for a bad key or value.
class FetchFilter
{
public:
    explicit FetchFilter(const Version& version)
        : version(version)
    {}

    // REQUIRES: the iterator stands on a record.
    bool operator()(StageIterator* iterator) const;

private:
    Version version;
};

// The records of a procedure's answer that go back to a caller that has synchronised up to a
// version: the unwrapped records passed through a FetchFilter of that version.
class StageFetchIterator : public FilteredIterator<StageIterator, 0>
{
public:
    // Takes the unwrapper over and moves to the first record the caller needs.
    StageFetchIterator(std::unique_ptr<StageIteratorUnwrapper> records, const Version& version);
};
} // namespace VersionSpace
