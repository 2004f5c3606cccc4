#include "FileSystem/Locking/FileLockKeys.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"

#include <limits>
#include <utility>

using KeyRangeLocking::LockedInterval;
using KeyRangeLocking::LockOwner;
using KeyRangeLocking::LockType;

namespace {

std::uint64_t ScalarAt(const ConstTuple& key, std::uint64_t index)
{
    return key.Get(index).GetWord();
}

LockType LockTypeAt(const ConstTuple& key, std::uint64_t index)
{
    return static_cast<LockType>(static_cast<std::uint8_t>(ScalarAt(key, index)));
}

// The owner sub-tuple at the index. A record that holds no sub-tuple there reads as the empty
// tuple, whose elements throw: its payload pointer would otherwise be taken from a scalar.
LockOwner OwnerAt(const ConstTuple& key, std::uint64_t index)
{
    const ConstTuple owner = KvHelperSupport::AsTuple(key.Get(index));
    return LockOwner{static_cast<std::uint32_t>(ScalarAt(owner, 0)), ScalarAt(owner, 1)};
}

// (kind, (node, Min), Min) to (kind, (node, Max), Max): the owner sub-tuples of the node, whatever
// their lock id, sort between the two bounds.
TupleRange NodeRecordsRange(std::uint8_t kind, NodeId nodeId)
{
    const std::uint32_t node = nodeId;
    return TupleRange(MakeTuple(kind, MakeTuple(node, TupleElement::Min()), TupleElement::Min()),
                      MakeTuple(kind, MakeTuple(node, TupleElement::Max()), TupleElement::Max()));
}

} // namespace

Tuple MakeByteRangeKey(const FileId& fileId, std::uint64_t offset)
{
    return MakeTuple(FileLockKeys::ByteRangeKind, fileId, offset);
}

Tuple MakeWholeFileKey(const FileId& fileId)
{
    return MakeTuple(FileLockKeys::WholeFileKind, fileId);
}

TupleRange FileByteRangeKeysRange(const FileId& fileId)
{
    return KvHelperSupport::MakePrefixRange(MakeTuple(FileLockKeys::ByteRangeKind, fileId));
}

std::uint64_t ByteRangeLastOffset(std::uint64_t offset, std::uint64_t length)
{
    if (length == 0)
    {
        THROW_EXCEPTION(InvalidArgumentException("A byte range of length 0 cannot be locked."),
                        offset);
    }
    if (length - 1 > std::numeric_limits<std::uint64_t>::max() - offset)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("A byte range cannot reach past the largest offset."), offset,
            length);
    }
    return offset + (length - 1);
}

LockedInterval MakeByteRangeInterval(const LockOwner& owner, const FileId& fileId,
                                     std::uint64_t offset, std::uint64_t length)
{
    const std::uint64_t last = ByteRangeLastOffset(offset, length);
    return LockedInterval{
        owner, TupleRange(MakeByteRangeKey(fileId, offset), MakeByteRangeKey(fileId, last)), 0};
}

LockedInterval MakeWholeFileInterval(const LockOwner& owner, const FileId& fileId)
{
    return LockedInterval{owner, TupleRange(MakeWholeFileKey(fileId), MakeWholeFileKey(fileId)), 0};
}

std::uint8_t GetIntervalKeyKind(const ConstTuple& key)
{
    return static_cast<std::uint8_t>(ScalarAt(key, 0));
}

FileId GetIntervalKeyFileId(const ConstTuple& key)
{
    return key.Get(1).AsFileId();
}

void ParseByteRangeKey(const ConstTuple& key, FileId* fileId, std::uint64_t& offset)
{
    if (fileId != nullptr)
    {
        *fileId = GetIntervalKeyFileId(key);
    }
    offset = ScalarAt(key, 2);
}

IntervalKind GetIntervalKind(const ConstTuple& key)
{
    return GetIntervalKeyKind(key) == FileLockKeys::ByteRangeKind ? IntervalKind::ByteRange
                                                                  : IntervalKind::WholeFile;
}

Tuple MakeLockOwnerTuple(std::uint32_t nodeId, std::uint64_t lockId)
{
    return MakeTuple(nodeId, lockId);
}

Tuple MakeByteRangeRecordKey(const FileId& fileId, const LockedInterval& interval, LockType type,
                             std::uint64_t start, std::uint64_t end)
{
    return MakeTuple(FileLockKeys::ByteRangeRecordKind,
                     MakeLockOwnerTuple(interval.owner.nodeId, interval.owner.lockId), fileId,
                     start, end, static_cast<std::uint8_t>(type));
}

Tuple MakeWholeFileRecordKey(const FileId& fileId, const LockedInterval& interval, LockType type)
{
    return MakeTuple(FileLockKeys::WholeFileRecordKind,
                     MakeLockOwnerTuple(interval.owner.nodeId, interval.owner.lockId), fileId,
                     static_cast<std::uint8_t>(type));
}

ByteRangeRecordKey ParseByteRangeRecordKey(const ConstTuple& key)
{
    return ByteRangeRecordKey{OwnerAt(key, 1), key.Get(2).AsFileId(), ScalarAt(key, 3),
                              ScalarAt(key, 4), LockTypeAt(key, 5)};
}

WholeFileRecordKey ParseWholeFileRecordKey(const ConstTuple& key)
{
    return WholeFileRecordKey{OwnerAt(key, 1), key.Get(2).AsFileId(), LockTypeAt(key, 3)};
}

LockRecordKey ParseLockRecordKey(const ConstTuple& key)
{
    if (GetIntervalKeyKind(key) == FileLockKeys::WholeFileRecordKind)
    {
        const WholeFileRecordKey record = ParseWholeFileRecordKey(key);
        Tuple start = MakeWholeFileKey(record.fileId);
        Tuple end = start;
        return LockRecordKey{record.owner, record.type, std::move(start), std::move(end)};
    }
    const ByteRangeRecordKey record = ParseByteRangeRecordKey(key);
    return LockRecordKey{record.owner, record.type, MakeByteRangeKey(record.fileId, record.start),
                         MakeByteRangeKey(record.fileId, record.end)};
}

KeyValue MakeLockRecord(const LockedInterval& interval, LockType type)
{
    const ConstTuple& start = interval.range.begin;
    Tuple key;
    if (GetIntervalKeyKind(start) == FileLockKeys::ByteRangeKind)
    {
        FileId fileId;
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        ParseByteRangeKey(start, &fileId, first);
        ParseByteRangeKey(interval.range.end, nullptr, last);
        key = MakeByteRangeRecordKey(fileId, interval, type, first, last);
    }
    else
    {
        key = MakeWholeFileRecordKey(GetIntervalKeyFileId(start), interval, type);
    }
    return KeyValue(std::move(key), Tuple());
}

TupleRange ByteRangeRecordsRange()
{
    return KvHelperSupport::MakePrefixRange(MakeTuple(FileLockKeys::ByteRangeRecordKind));
}

TupleRange WholeFileRecordsRange()
{
    return KvHelperSupport::MakePrefixRange(MakeTuple(FileLockKeys::WholeFileRecordKind));
}

TupleRange NodeByteRangeRecordsRange(NodeId nodeId)
{
    return NodeRecordsRange(FileLockKeys::ByteRangeRecordKind, nodeId);
}

TupleRange NodeWholeFileRecordsRange(NodeId nodeId)
{
    return NodeRecordsRange(FileLockKeys::WholeFileRecordKind, nodeId);
}
