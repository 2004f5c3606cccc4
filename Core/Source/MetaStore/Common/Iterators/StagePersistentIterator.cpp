#include "MetaStore/Common/Iterators/StagePersistentIterator.h"

#include <algorithm>
#include <cstring>

// The copied bytes of the entries, in blocks that grow from small (a point read) to large (a
// scan) and are never moved or reallocated. The first block lies inside this object, so that a
// point read's copy allocates no block of its own.
class StagePersistentIterator::Bytes
{
public:
    Bytes() noexcept
        : free(first)
        , left(sizeof(first))
    {}
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    // A copy of the bytes that lives as long as this object.
    ConstTuple Copy(const ConstTuple& source)
    {
        const std::uint64_t size = source.GetSize();
        if (size == 0)
        {
            return ConstTuple();
        }
        if (size > left)
        {
            nextBlockSize = std::min(nextBlockSize * 2, LargestBlock);
            const std::uint64_t blockSize = std::max(size, nextBlockSize);
            // Not value-initialised: every byte handed out is written first.
            blocks.emplace_back(new char[blockSize]);
            free = blocks.back().get();
            left = blockSize;
        }
        char* copy = free;
        std::memcpy(copy, source.GetData(), size);
        free += size;
        left -= size;
        return ConstTuple(copy, size);
    }

private:
    static constexpr std::uint64_t LargestBlock = 256 * 1024;

    std::vector<std::unique_ptr<char[]>> blocks;
    std::uint64_t nextBlockSize = 256;
    char* free;
    std::uint64_t left;
    char first[256];
};

namespace {
// A value view over copied bytes that keeps the source's absent mark, as BoxedValue's copy does:
// parsing the bytes again would read an empty value tuple as present.
class CopiedBoxedValue : public ConstBoxedValue
{
public:
    CopiedBoxedValue(const ConstBoxedValue& source, const ConstTuple& copy) noexcept
    {
        bad = false;
        empty = source.IsEmpty();
        value = copy;
    }
};

// A key view over copied bytes, made from the parsed source instead of parsing the copy again
// (a scan copies every key of its range). The unboxed key lies at the same offset in the copy;
// a source whose views do not nest that way is parsed as before.
ConstBoxedKey CopiedBoxedKey(const ConstBoxedKey& source, const ConstTuple& copy) noexcept
{
    class Rebased : public ConstBoxedKey
    {
    public:
        Rebased(KeySpace keySpace, const ConstTuple& boxedCopy, const ConstTuple& keyCopy) noexcept
        {
            boxed = boxedCopy;
            key = keyCopy;
            space = keySpace;
            bad = false;
        }
    };
    try
    {
        const ConstTuple sourceBoxed = source.GetBoxedKey();
        const ConstTuple sourceKey = source.GetKey();
        const char* begin = sourceBoxed.GetData();
        const char* end = begin + sourceBoxed.GetSize();
        const char* keyBegin = sourceKey.GetData();
        if (sourceBoxed.GetSize() == copy.GetSize() && !sourceBoxed.IsEmpty())
        {
            if (sourceKey.IsEmpty())
            {
                return Rebased(source.GetSpace(), copy, ConstTuple());
            }
            if (keyBegin >= begin && keyBegin + sourceKey.GetSize() <= end)
            {
                return Rebased(
                    source.GetSpace(), copy,
                    ConstTuple(copy.GetData() + (keyBegin - begin), sourceKey.GetSize()));
            }
        }
    }
    catch (...)
    {
        // A bad source: the copy is parsed, as it was before, and is bad too.
    }
    return ConstBoxedKey(copy);
}
} // namespace

StagePersistentIterator::StagePersistentIterator(StageIterator& source,
                                                 std::unique_ptr<IteratorLimiterBase> ownLimiter)
    : bytes(std::make_unique<Bytes>())
    , bypassed(source.IsBypassed())
    , tag(source.GetTag())
    , ownedLimiter(std::move(ownLimiter))
    , limiter(ownedLimiter.get())
{
    Copy(source);
}

StagePersistentIterator::StagePersistentIterator(StageIterator& source,
                                                 const IteratorLimits& limits)
    : bytes(std::make_unique<Bytes>())
    , bypassed(source.IsBypassed())
    , tag(source.GetTag())
    , inPlaceLimiter(limits)
    , limiter(&*inPlaceLimiter)
{
    Copy(source);
}

StagePersistentIterator::StagePersistentIterator(const ConstBoxedKey& key,
                                                 const ConstBoxedValue& value)
    : bytes(std::make_unique<Bytes>())
{
    Keep(key, value);
}

void StagePersistentIterator::Copy(StageIterator& source)
{
    for (source.MoveFirst(); source.IsValid(); source.MoveNext())
    {
        const ConstBoxedKey key = source.GetKey();
        const ConstBoxedValue value = source.GetValue();
        if (!key.HasKey() || (limiter != nullptr && !limiter->Accept(key, value)))
        {
            // A refused entry (not an empty one) means more than the copy holds.
            hasMore = key.HasKey();
            break;
        }
        Keep(key, value);
    }
    hasMore = hasMore || source.HasMore();
}

StagePersistentIterator::StagePersistentIterator(const Producer& producer,
                                                 std::unique_ptr<IteratorLimiterBase> ownLimiter)
    : bytes(std::make_unique<Bytes>())
    , ownedLimiter(std::move(ownLimiter))
    , limiter(ownedLimiter.get())
{
    Fill(producer);
}

StagePersistentIterator::~StagePersistentIterator() = default;

void StagePersistentIterator::Fill(const Producer& producer)
{
    BoxedKeyValue entry = producer();
    while (entry.key.HasKey())
    {
        if (limiter != nullptr && !limiter->Accept(entry.key, entry.value))
        {
            break;
        }
        Keep(entry.key, entry.value);
        entry = producer();
    }
    // Stopped at a refused entry rather than at the end of the source.
    hasMore = entry.key.HasKey();
}

void StagePersistentIterator::Keep(const ConstBoxedKey& key, const ConstBoxedValue& value)
{
    // Both throw BadValueException for a bad part, before anything is kept.
    const ConstTuple boxedKey = key.GetBoxedKey();
    const ConstTuple boxedValue = value.GetBoxedValue();
    totalSize += boxedKey.GetSize() + boxedValue.GetSize();
    if (chunks.empty() || chunks.back().size() == FirstChunk << (chunks.size() - 1))
    {
        const std::uint64_t size = FirstChunk << chunks.size();
        chunks.emplace_back().reserve(size);
    }
    chunks.back().push_back(Entry{CopiedBoxedKey(key, bytes->Copy(boxedKey)),
                                  CopiedBoxedValue(value, bytes->Copy(boxedValue))});
    ++count;
}
