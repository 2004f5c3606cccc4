/*
 * Builds snapshot keys by nesting and takes them apart again: the whole boxed plain key, its space
 * included, becomes one sub-tuple behind the snapshot id, so unwrapping needs nothing but the key
 * itself. Both Wrap and WrapRange rest on MakeSnapshotKeyTuple, while Unwrap and GetSnapshotId
 * rest on Split, which checks the layout. UnwrapRangeData applies the same unwrapping to the
 * bounds and to the records between them.
 */
#include "MetaStore/MetaStoreSnapshot/SnapshotKeyWrap.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/Common/BadValueException.h"
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"

namespace SnapshotKeyWrap {

namespace {
// The (snapshot id, plain key) elements of a snapshot key, checked so that a malformed key fails
// with a clear error instead of an out-of-range read somewhere below.
struct SnapshotKeyParts
{
    std::uint32_t snapshotId;
    ConstTuple plainKey;
};

// Judges the element types and not the space, so a caller that may meet live keys has to ask
// IsSnapshotKey first.
SnapshotKeyParts Split(const ConstBoxedKey& snapshotKey)
{
    const ConstTuple unboxed = snapshotKey.GetKey();
    TupleElementIterator element(unboxed);
    if (!element.IsEnd())
    {
        const TupleElement id = element.Get();
        element.Next();
        if (id.GetType() == TupleElementType::UInt32 && !element.IsEnd())
        {
            const TupleElement plain = element.Get();
            if (plain.GetType() == TupleElementType::Tuple)
            {
                return SnapshotKeyParts{static_cast<std::uint32_t>(id.GetWord()),
                                        ConstTuple(plain.AsMemRange())};
            }
        }
    }
    THROW_EXCEPTION(BadValueException(), "Invalid snapshot key",
                    static_cast<unsigned>(snapshotKey.GetSpace()));
}
} // namespace

Tuple MakeSnapshotKeyTuple(std::uint32_t snapshotId, const ConstBoxedKey& plainKey)
{
    // For the plain key (5, "a") in snapshot 7 this gives (7, (5, "a")); Wrap then puts the space
    // in front, which makes (62, 7, (5, "a")).
    return MakeTuple(snapshotId, plainKey.GetBoxedKey());
}

BoxedKey Wrap(std::uint32_t snapshotId, const ConstBoxedKey& plainKey, KeySpace space)
{
    return BoxedKey(space, MakeSnapshotKeyTuple(snapshotId, plainKey));
}

BoxedRange WrapRange(std::uint32_t snapshotId, const BoxedRange& range)
{
    return BoxedRange(Wrap(snapshotId, range.begin), Wrap(snapshotId, range.end));
}

bool IsSnapshotKey(const ConstBoxedKey& key)
{
    return IsSnapshotSpace(key.GetSpace());
}

bool IsSnapshotRange(const BoxedRange& range)
{
    return IsSnapshotKey(range.begin);
}

BoxedKey Unwrap(const ConstBoxedKey& snapshotKey)
{
    return BoxedKey(Split(snapshotKey).plainKey);
}

std::uint32_t GetSnapshotId(const ConstBoxedKey& snapshotKey)
{
    return Split(snapshotKey).snapshotId;
}

BoxedRange UnwrapRange(const BoxedRange& range)
{
    return BoxedRange(Unwrap(range.begin), Unwrap(range.end));
}

StageKeyRangeData UnwrapRangeData(const StageKeyRangeData& data)
{
    StageIterator* records = data.GetData();
    if (records != nullptr)
    {
        records->MoveFirst();
    }
    // An empty BoxedKeyValue marks the end of the records. A null source gives it at once, so a
    // range without data becomes an empty copy.
    const auto next = [records]() -> BoxedKeyValue {
        if (records == nullptr || !records->IsValid())
        {
            return BoxedKeyValue();
        }
        const ConstBoxedKey key = records->GetKey();
        // Space 61 has the same layout, so Unwrap would accept such a key; this check is what
        // refuses it.
        if (key.GetSpace() == KeySpaces::SnapPhys)
        {
            THROW_EXCEPTION(
                AssertionFailedException("Client doesn't support physical snapshot keys"));
        }
        // Key and value are copied before MoveNext, because what the iterator hands out belongs to
        // its current position.
        BoxedKeyValue record(Unwrap(key), BoxedValue(records->GetValue()));
        records->MoveNext();
        return record;
    };
    auto copy = std::make_unique<StagePersistentIterator>(next, nullptr);
    // The source stays readable from its start for whoever else gets the same data.
    if (records != nullptr)
    {
        records->MoveFirst();
    }
    return StageKeyRangeData(UnwrapRange(data.GetRange()), std::move(copy), data.GetCursor());
}

} // namespace SnapshotKeyWrap
