#pragma once

#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/Iterators/IteratorLimiter.h"
#include "MetaStore/Common/Iterators/StageIterator.h"

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A stage iterator over copies of entries taken once, at construction, so that it stays usable
// after its source is gone. A limiter, when given, bounds the copy; HasMore then tells whether
// the limiter refused an entry (or the source itself had more). A new iterator stands on its
// first entry.
class StagePersistentIterator final : public StageBidirectionalIterator
{
public:
    // Returns the next entry, or one whose key has no unboxed part when exhausted.
    using Producer = std::function<BoxedKeyValue()>;

    // Copies the source from its first entry (the source is rewound with MoveFirst), taking its
    // tag and bypass mark. The source is borrowed for the constructor only; limiter may be null.
    StagePersistentIterator(StageIterator& source, std::unique_ptr<IteratorLimiterBase> limiter);
    StagePersistentIterator(StageIterator& source, const IteratorLimits& limits);

    // A copy of one good record, as a copy of an unlimited iterator that shows it alone holds
    // (tag -1, not bypassed, nothing more). Throws BadValueException for a bad key or value.
    StagePersistentIterator(const ConstBoxedKey& key, const ConstBoxedValue& value);

    // Copies what the producer yields; tag -1, not bypassed.
    StagePersistentIterator(const Producer& producer, std::unique_ptr<IteratorLimiterBase> limiter);

    ~StagePersistentIterator() override;

    bool IsValid() const override { return position < count; }
    bool HasMore() const override { return hasMore; }
    bool IsBypassed() const override { return bypassed; }

    // REQUIRES: IsValid().
    ConstBoxedKey GetKey() const override { return At(position).key; }
    ConstBoxedValue GetValue() const override { return At(position).value; }

    void MoveFirst() override { position = 0; }
    void MoveNext() override { ++position; }
    void MoveLast() override { position = count - 1; }
    // From the first entry the position wraps past the end and the iterator becomes invalid.
    void MovePrev() override { --position; }

    void SetBypassed(bool value) override { bypassed = value; }
    std::uint64_t GetCount() const override { return count; }
    std::int32_t GetTag() const override { return tag; }

    // The summed byte size of the entries held.
    std::uint64_t GetTotalSize() const { return totalSize; }

private:
    class Bytes;

    struct Entry
    {
        ConstBoxedKey key;
        ConstBoxedValue value;
    };

    // Chunk k holds FirstChunk << k entries, so that entry n lies in chunk
    // bit_width(n / FirstChunk + 1) - 1.
    static constexpr std::uint64_t FirstChunk = 8;

    // REQUIRES: index < count.
    const Entry& At(std::uint64_t index) const
    {
        const std::uint64_t chunk = std::bit_width(index / FirstChunk + 1) - 1;
        return chunks[chunk][index - FirstChunk * ((std::uint64_t{1} << chunk) - 1)];
    }

    void Copy(StageIterator& source);
    void Fill(const Producer& producer);
    // Takes a copy of the entry, which must be neither bad nor keyless.
    void Keep(const ConstBoxedKey& key, const ConstBoxedValue& value);

    // Views into `bytes`, whose blocks never move: a copied entry costs no allocation of its own,
    // which made up most of a range read through the cache stage. The entries sit in chunks that
    // double in size and never move either: one growing array copied every entry again at each
    // doubling, and a listing's array of megabytes came in fresh pages every time.
    std::vector<std::vector<Entry>> chunks;
    std::uint64_t count = 0;
    std::unique_ptr<Bytes> bytes;
    std::uint64_t totalSize = 0;
    std::uint64_t position = 0;
    bool hasMore = false;
    bool bypassed = false;
    std::int32_t tag = -1;
    // The limiter is either handed over or, built from limits, held in place (one allocation
    // less for every read through the cache stage); null when there is none.
    std::unique_ptr<IteratorLimiterBase> ownedLimiter;
    std::optional<IteratorLimiter> inPlaceLimiter;
    IteratorLimiterBase* limiter = nullptr;
};
