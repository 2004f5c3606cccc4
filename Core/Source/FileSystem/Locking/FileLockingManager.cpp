#include "FileSystem/Locking/FileLockingManager.h"

#include "Actors/Actor.h"
#include "FileSystem/Locking/FileLockKeys.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"

#include <algorithm>
#include <exception>
#include <utility>

using KeyRangeLocking::LockedInterval;
using KeyRangeLocking::LockOwner;
using KeyRangeLocking::LockType;

namespace {

constexpr std::array<LockType, 5> WeakestFirst = {
    LockType::ConcurrentRead, LockType::ConcurrentWrite, LockType::ProtectedRead,
    LockType::ProtectedWrite, LockType::Exclusive};

std::unique_ptr<TupleIterator> AwaitRecords(const ActorRef& lockStore, const TupleRange& range)
{
    return Actor::AwaitCallAtCurrentPriority(lockStore, &TupleKeyStore::GetIterator,
                                             KeyRangeQuery(range));
}

} // namespace

FileLockingManager::FileLockingManager(std::shared_ptr<ActorRefBase> lockStore)
    : lockStore(std::move(lockStore))
{
    for (const LockType type : WeakestFirst)
    {
        GetBag(type) = CreateLockedIntervalsBag(this->lockStore, type, {});
    }
}

FileLockingManager::~FileLockingManager() = default;

auto FileLockingManager::CreateLockedIntervalsBag(std::shared_ptr<ActorRefBase> lockStore,
                                                  LockType type,
                                                  std::vector<LockedInterval> intervals) -> Bag
{
    // Priority 0 and no fixed caller: each write is sent from whichever fiber runs it.
    return Bag(
        std::make_unique<AwaitingSnapshotTupleKeyStore>(std::move(lockStore), 0),
        [type](const LockedInterval& interval) { return MakeLockRecord(interval, type); },
        std::move(intervals));
}

bool FileLockingManager::Lock(const LockedInterval& interval, LockType type)
{
    if (type == LockType::Nil)
    {
        return DoLock(interval, type);
    }
    // A type without a bag throws here, before anything is added that the clean-up below could
    // mistake for the new interval.
    Bag& bag = GetBag(type);
    try
    {
        return DoLock(interval, type);
    }
    catch (...)
    {
        // The interval went into memory before its record write failed. Kept, it would be a lock
        // that this node enforces and that no other node can see, so two nodes could both take
        // the file. Equal intervals are interchangeable, so dropping the first equal one is the
        // same as dropping the new one.
        bag.ForgetFirstInterval(
            [&interval](const LockedInterval& held) { return held == interval; });
        throw;
    }
}

std::vector<LockOwner> FileLockingManager::GetLockOwners(const FileId& fileId) const
{
    std::vector<LockOwner> owners;
    for (const LockType type : WeakestFirst)
    {
        GetBag(type).Visit([&](const LockedInterval& held) {
            if (GetIntervalKeyFileId(held.range.begin) == fileId)
            {
                owners.push_back(held.owner);
            }
            return Bag::VisitCondition::Continue;
        });
    }
    const auto before = [](const LockOwner& first, const LockOwner& second) {
        return std::pair(first.nodeId, first.lockId) < std::pair(second.nodeId, second.lockId);
    };
    std::sort(owners.begin(), owners.end(), before);
    owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
    return owners;
}

bool FileLockingManager::ReadRecordKey(const ConstTuple& key, LockedInterval& interval,
                                       LockType& type) const
{
    LockRecordKey record;
    try
    {
        record = ParseLockRecordKey(key);
    }
    catch (const std::exception& error)
    {
        Log(LogLevel::Warning, "Skipping malformed file lock record ", key, ": ", error.what());
        return false;
    }
    if (record.type < LockType::ConcurrentRead || record.type > LockType::Exclusive)
    {
        Log(LogLevel::Warning, "Skipping file lock record of no lock type ", key);
        return false;
    }
    interval = LockedInterval{record.owner,
                              TupleRange(std::move(record.startKey), std::move(record.endKey)), 0};
    type = record.type;
    return true;
}

void FileLockingManager::ApplyRemoteUpdate(std::uint8_t kind, const ConstTuple& key)
{
    LockedInterval interval;
    LockType type = LockType::Nil;
    if (!ReadRecordKey(key, interval, type))
    {
        return;
    }
    Bag& bag = GetBag(type);
    if (kind == PutUpdate)
    {
        bag.AddUnpersistedInterval(interval);
        return;
    }
    bag.ForgetFirstInterval([&interval](const LockedInterval& held) { return held == interval; });
}

void FileLockingManager::UnlockNode(NodeId nodeId)
{
    Unlock(nodeId);
    DeleteDanglingLocks(nodeId);
}

void FileLockingManager::DeleteDanglingLocks(NodeId nodeId)
{
    DeleteRecordsInRange(NodeByteRangeRecordsRange(nodeId));
    DeleteRecordsInRange(NodeWholeFileRecordsRange(nodeId));
}

void FileLockingManager::DeleteRecordsInRange(const TupleRange& range)
{
    const std::unique_ptr<TupleIterator> records = AwaitRecords(lockStore, range);
    for (; records->IsValid(); records->MoveNext())
    {
        const ConstTuple key = records->GetKey();
        if (IsEnabled(LogLevel::Notice))
        {
            Log(LogLevel::Notice, "Deleting dangling file lock: ", key);
        }
        // A commit per record: a failure part-way keeps what was already deleted.
        std::shared_ptr<TupleWriteBatch> batch =
            Actor::AwaitCallAtCurrentPriority(lockStore, &TupleKeyStore::CreateWriteBatch);
        batch->Delete(key);
        Actor::AwaitCallAtCurrentPriority(lockStore, &TupleKeyStore::Commit, std::move(batch));
    }
}

void FileLockingManager::LoadLockRecords(const TupleRange& range, IntervalLists& lists)
{
    const std::unique_ptr<TupleIterator> records = AwaitRecords(lockStore, range);
    for (; records->IsValid(); records->MoveNext())
    {
        LockedInterval interval;
        LockType type = LockType::Nil;
        if (ReadRecordKey(records->GetKey(), interval, type))
        {
            lists.at(static_cast<std::size_t>(type) - 1).push_back(std::move(interval));
        }
    }
}

void FileLockingManager::RebuildState()
{
    IntervalLists lists;
    LoadLockRecords(ByteRangeRecordsRange(), lists);
    LoadLockRecords(WholeFileRecordsRange(), lists);
    // Only once both reads are done, so that a failed read leaves the picture as it was.
    for (const LockType type : WeakestFirst)
    {
        GetBag(type) = CreateLockedIntervalsBag(
            lockStore, type, std::move(lists.at(static_cast<std::size_t>(type) - 1)));
    }
}
