/*
 * Orders, prints and converts client locks, with the optional range steering each operation. In
 * tuple form the element count alone tells the two kinds of lock apart, so Serialize and
 * Deserialize must keep the same layout.
 */
#include "FileSystem/Locking/SerializableClientLock.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <ostream>

std::strong_ordering operator<=>(const ClientLock& first, const ClientLock& second)
{
    // Compared before the file id, so a whole-file lock on file 9 sorts ahead of a byte-range lock
    // on file 2.
    if (first.range.has_value() != second.range.has_value())
    {
        return first.range.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (const auto files = first.fileId <=> second.fileId; files != 0)
    {
        return files;
    }
    // Both locks agree on having a range by now, so testing one is enough before both are
    // dereferenced below.
    if (!first.range.has_value())
    {
        return std::strong_ordering::equal;
    }
    // Pairs compare by first offset, then last: (0, 9) < (0, 20) < (5, 6).
    return *first.range <=> *second.range;
}

std::ostream& operator<<(std::ostream& stream, const ClientLock& lock)
{
    stream << "File id: " << lock.fileId << " ";
    if (lock.range.has_value())
    {
        stream << "Start: " << lock.range->first << " "
               << "End: " << lock.range->second << " ";
    }
    return stream;
}

Tuple SerializableClientLock::Serialize(const ClientLock& lock)
{
    if (lock.range.has_value())
    {
        return MakeTuple(lock.fileId, lock.range->first, lock.range->second);
    }
    return MakeTuple(lock.fileId);
}

ClientLock SerializableClientLock::Deserialize(const ConstTuple& tuple)
{
    const std::uint64_t count = tuple.Count();
    // Two elements would give a first offset without a last, so that count is refused too.
    if (count != 1 && count != 3)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid client lock format"), count, tuple);
    }
    const TupleElement file = tuple.Get(0);
    // Any other element would read as an id made of its payload's address.
    if (file.GetType() != TupleElementType::Version)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid client lock format"), tuple);
    }
    ClientLock lock{file.AsFileId(), std::nullopt};
    if (count == 3)
    {
        lock.range.emplace(tuple.Get(1).ScalarAsUint64(), tuple.Get(2).ScalarAsUint64());
    }
    return lock;
}
