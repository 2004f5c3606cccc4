#pragma once

#include "MetaStore/Common/Iterators/FilteredIterator.h"
#include "MetaStore/Common/Iterators/FilteredReverseIterator.h"

namespace VersionSpace {
// The version stage stamps, hides when deleted and reports the records of the application
// spaces only.
using KeySpaces::IsApplicationSpace;

// Accepts the live application records: a key space up to 20 and a value whose state is absent
// or live. Records of the stages' own key spaces are rejected on the key alone. Throws
// BadValueException for a malformed key or value. Stateless.
struct IsLiveKey
{
    bool operator()(StageIterator* iterator) const { return IsLive(*iterator); }
    bool operator()(StageReverseIterator* iterator) const { return IsLive(*iterator); }

    // The same judgement of a record seen in place, key first.
    static bool IsLiveRecord(const ConstBoxedKey& key, const ConstBoxedValue& value);

private:
    static bool IsLive(const IteratorCommonInterface<ConstBoxedKey, ConstBoxedValue>& iterator);
};

// The version stage's readers: only live application records, forwards or backwards.
class MetaStoreVersionIterator : public FilteredIterator<StageIterator>
{
public:
    explicit MetaStoreVersionIterator(std::unique_ptr<StageIterator> wrappedIterator)
        : FilteredIterator(std::move(wrappedIterator), IsLiveKey())
    {}
};

class MetaStoreVersionReverseIterator : public FilteredReverseIterator<StageReverseIterator>
{
public:
    explicit MetaStoreVersionReverseIterator(std::unique_ptr<StageReverseIterator> wrappedIterator)
        : FilteredReverseIterator(std::move(wrappedIterator), IsLiveKey())
    {}
};
} // namespace VersionSpace
