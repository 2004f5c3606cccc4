#include "FileSystem/Locking/ClientLockProcParams.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/Tuple.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"

#include <cstdint>
#include <tuple>
#include <utility>

using KeyRangeLocking::LockType;

namespace {

// The kinds of a typed client-lock tuple: the other way round from the interval keys.
constexpr std::uint8_t TypedWholeFileKind = 1;
constexpr std::uint8_t TypedByteRangeKind = 2;
// The kind of the hub's listing records of client locks.
constexpr std::uint8_t ListedLockKind = 1;

ProcParams MakeCall(const char* name, const ConstTuple& parameters)
{
    return ProcParams(name, parameters, Tuple());
}

std::uint8_t LockTypeByte(LockType type)
{
    return static_cast<std::uint8_t>(type);
}

Tuple MakeTypedClientLockTuple(const TypedClientLock& typed)
{
    const auto& [lock, type] = typed;
    if (lock.range.has_value())
    {
        return MakeTuple(TypedByteRangeKind, lock.fileId, LockTypeByte(type), lock.range->first,
                         lock.range->second);
    }
    return MakeTuple(TypedWholeFileKind, lock.fileId, LockTypeByte(type));
}

Tuple MakeTypedClientLocksTuple(const std::vector<TypedClientLock>& locks)
{
    Tuple list;
    for (const TypedClientLock& typed : locks)
    {
        list.Append(TupleElement::FromConstTuple(MakeTypedClientLockTuple(typed)));
    }
    return list;
}

// One ((client lock), uint8 granted) item of the "LockFiles" answer.
std::pair<ClientLock, bool> ReadGrant(const ConstTuple& item)
{
    const ConstTuple lock = KvHelperSupport::AsTuple(item.Get(0));
    return {SerializableClientLock::Deserialize(lock), item.Get(1).GetWord() != 0};
}

} // namespace

ProcParams MakeLockFilesParams(NodeId nodeId, const ClientLock& lock,
                               const std::vector<ClientLock>& prelocks, LockType type)
{
    Tuple prelockList;
    for (const ClientLock& prelock : prelocks)
    {
        prelockList.Append(
            TupleElement::FromConstTuple(SerializableClientLock::Serialize(prelock)));
    }
    const std::uint32_t node = nodeId;
    return MakeCall(ClientLockProcs::LockFiles,
                    MakeTuple(SerializableClientLock::Serialize(lock), prelockList, node,
                              LockTypeByte(type), std::uint8_t{1}));
}

ProcParams MakeFetchLockedFilesParams(const std::vector<FileId>& fileIds)
{
    Tuple files;
    for (const FileId& fileId : fileIds)
    {
        files.Append(TupleElement::FromFileId(fileId));
    }
    return MakeCall(ClientLockProcs::FetchLockedFiles, MakeTuple(files));
}

ProcParams MakeUnlockHostParams(NodeId nodeId)
{
    const std::uint32_t node = nodeId;
    return MakeCall(ClientLockProcs::UnlockHost, MakeTuple(node));
}

ProcParams MakeUnlockFilesExactParams(NodeId nodeId, const std::vector<TypedClientLock>& locks)
{
    const std::uint32_t node = nodeId;
    return MakeCall(ClientLockProcs::UnlockFilesExact,
                    MakeTuple(node, MakeTypedClientLocksTuple(locks)));
}

ProcParams MakeDemoteFileLocksExactParams(NodeId nodeId, const std::vector<TypedClientLock>& locks,
                                          LockType type)
{
    const std::uint32_t node = nodeId;
    return MakeCall(ClientLockProcs::DemoteFileLocksExact,
                    MakeTuple(node, MakeTypedClientLocksTuple(locks), LockTypeByte(type)));
}

ProcParams MakeRenewFileLocksParams(NodeId nodeId)
{
    const std::uint32_t node = nodeId;
    return MakeCall(ClientLockProcs::RenewFileLocks, MakeTuple(node));
}

ProcParams MakeListFileLocksParams(ListLocksPolicy policy)
{
    return MakeCall(ClientLockProcs::ListFileLocks, MakeTuple(static_cast<std::uint8_t>(policy)));
}

LockFilesResult ParseLockFilesResult(const ConstTuple& result)
{
    LockFilesResult decoded;
    std::tie(decoded.lock, decoded.granted) = ReadGrant(KvHelperSupport::AsTuple(result.Get(0)));
    const ConstTuple items = KvHelperSupport::AsTuple(result.Get(1));
    const std::uint64_t count = items.Count();
    decoded.prelocks.reserve(count);
    decoded.prelockGranted.reserve(count);
    for (TupleElementIterator item(items); !item.IsEnd(); item.Next())
    {
        auto [lock, granted] = ReadGrant(KvHelperSupport::AsTuple(item.Get()));
        decoded.prelocks.push_back(lock);
        decoded.prelockGranted.push_back(granted);
    }
    return decoded;
}

std::vector<FileId> ParseRenewFileLocksResult(const ConstTuple& result)
{
    const ConstTuple files = KvHelperSupport::AsTuple(result.Get(0));
    std::vector<FileId> fileIds;
    for (TupleElementIterator file(files); !file.IsEnd(); file.Next())
    {
        const TupleElement element = file.Get();
        if (element.GetType() != TupleElementType::Version)
        {
            THROW_EXCEPTION(InvalidArgumentException("RenewFileLocks answered no file id."),
                            result);
        }
        fileIds.push_back(element.AsFileId());
    }
    return fileIds;
}

FileLockEntry ParseFileLockRecord(const ConstTuple& key, const ConstTuple& value)
{
    if (key.Get(0).GetWord() != ListedLockKind)
    {
        return FileLockEntry{};
    }
    return FileLockEntry{
        key.Get(1).AsFileId(),
        static_cast<LockType>(static_cast<std::uint8_t>(value.Get(0).GetWord())),
        KeyRangeLocking::LockOwner{static_cast<std::uint32_t>(key.Get(2).GetWord()), 0}};
}
