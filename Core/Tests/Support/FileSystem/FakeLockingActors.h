#pragma once

// Stand-ins for the actors around file locking: a file system that answers the pre-lock
// generators' questions, and a file-locking actor of each version that records every call it
// serves (as "<operation>(<arguments>)") and answers with a settable bool, or fails, for every
// operation or one by name. Header only; shared by the file-locking tests and the tests of the
// file-system actor.

#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileStore/FileStore/FileWriteLocks.h"
#include "FileSystem/Client/Interfaces/FileSystemInternal.h"
#include "FileSystem/Locking/FileLocking.h"
#include "FileSystem/Locking/FileLockingControl.h"
#include "FileSystem/Locking/V3/FileLocking.h"
#include "Support/FileSystem/FileSystemInternalNotServed.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace LockingTest {

template <typename T>
std::string Text(const T& value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// Future ids come from node 8, siblings from node 9.
constexpr std::uint32_t FutureNode = 8;
constexpr std::uint32_t SiblingNode = 9;
// A file of this counter has no siblings; one of FailingCounter makes the file system throw.
constexpr std::uint64_t LoneCounter = 100;
constexpr std::uint64_t FailingCounter = 666;

// A pre-lock list in short: each run of ids of one node as "<node>x<count>", runs joined by
// blanks; "none" when empty.
inline std::string Describe(const PrelockListGen::FilePrelockList& list)
{
    if (list.empty())
    {
        return "none";
    }
    std::string text;
    std::size_t runStart = 0;
    for (std::size_t index = 1; index <= list.size(); ++index)
    {
        const std::uint32_t node = list[runStart].GetNodeId();
        if (index == list.size() || static_cast<std::uint32_t>(list[index].GetNodeId()) != node)
        {
            text += (text.empty() ? "" : " ") + std::to_string(node) + "x" +
                    std::to_string(index - runStart);
            runStart = index;
        }
    }
    return text;
}

// What the stand-in file system was asked, with the priority of each call.
struct FileSystemLog
{
    std::vector<std::string> calls;
    std::vector<MessagePriority> priorities;
};

// Siblings of file (n, c): (9, c + 1000) and (9, c + 2000), none for c = LoneCounter; the future
// ids: (8, 1) to (8, count). A file of counter FailingCounter throws InvalidKeyException. File
// locking asks nothing else.
class FakeFileSystem : public FileSystemInternalNotServed<CallableActor<FileSystemInternal>>
{
public:
    explicit FakeFileSystem(std::shared_ptr<FileSystemLog> log)
        : log(std::move(log))
    {}

    PrelockListGen::FilePrelockList ListLockableSiblings(const FileId& id) override
    {
        Record("ListLockableSiblings(" + Text(id) + ")");
        if (id.GetCounter() == FailingCounter)
        {
            THROW_EXCEPTION(InvalidKeyException());
        }
        if (id.GetCounter() == LoneCounter)
        {
            return {};
        }
        return {FileId(SiblingNode, id.GetCounter() + 1000),
                FileId(SiblingNode, id.GetCounter() + 2000)};
    }

    PrelockListGen::FilePrelockList GenerateFutureFileIds(std::uint64_t count) override
    {
        Record("GenerateFutureFileIds(" + std::to_string(count) + ")");
        PrelockListGen::FilePrelockList ids;
        for (std::uint64_t counter = 1; counter <= count; ++counter)
        {
            ids.emplace_back(FutureNode, counter);
        }
        return ids;
    }

private:
    void Record(const std::string& call)
    {
        log->calls.push_back(call);
        log->priorities.push_back(GetCurrentPriority());
    }

    std::shared_ptr<FileSystemLog> log;
};

// What a stand-in locking actor was asked, and how it answers.
struct LockingLog
{
    std::vector<std::string> calls;
    std::vector<MessagePriority> priorities;
    // The answer of every bool operation.
    bool answer = true;
    // The listing every ListLocks returns.
    FileLocksInfo listing;
    // Handed to the pre-lock generators the actor receives.
    ActorRef fileSystem;
    // When set, the strong references to it are recorded by AcquireClientLockExclusive.
    std::weak_ptr<ActorRefBase> watched;
    // Thrown by every operation while set: RetryOperationException.
    bool fail = false;
    // By operation name (the recorded call up to its "("): the answer of that operation instead
    // of `answer`, and the operations that throw RetryOperationException.
    std::map<std::string, bool> answers;
    std::set<std::string> failing;
    // When set, run on the locking actor's fiber with each call just recorded, before it answers:
    // it may call other actors (the file system, to interleave an operation with the waiting one).
    std::function<void(Actor& self, const std::string& call)> onCall;
};

// Records calls of both versions' operations; the derived actors say which interfaces they
// serve.
class RecordingLocking
{
protected:
    explicit RecordingLocking(std::shared_ptr<LockingLog> log)
        : log(std::move(log))
    {}

    bool Answer(Actor& self, const std::string& call)
    {
        Record(self, call);
        const auto answer = log->answers.find(Operation(call));
        return answer == log->answers.end() ? log->answer : answer->second;
    }
    void Record(Actor& self, const std::string& call)
    {
        log->calls.push_back(call);
        log->priorities.push_back(self.GetCurrentPriority());
        if (log->onCall)
        {
            log->onCall(self, call);
        }
        if (log->fail || log->failing.count(Operation(call)) != 0)
        {
            THROW_EXCEPTION(RetryOperationException());
        }
    }
    static std::string Operation(const std::string& call) { return call.substr(0, call.find('(')); }
    std::string Prelock(const PrelockListGen::Func& prelock, const FileId& id)
    {
        return Describe(prelock(log->fileSystem, id));
    }

    std::shared_ptr<LockingLog> log;
};

class FakeLocking : public CallableActor<FileLocking, FileLockingControl, FileWriteLocks>,
                    RecordingLocking
{
public:
    explicit FakeLocking(std::shared_ptr<LockingLog> log)
        : RecordingLocking(std::move(log))
    {}

    bool LockFile(const FileHandle& handle, KeyRangeLocking::LockType lockType,
                  const PrelockListGen::Func& prelock, Hint hint) override
    {
        return Answer(*this, "LockFile(" + Text(handle) + ", " + Text(lockType) + ", " +
                                 Prelock(prelock, handle.fileId) + ", hint " +
                                 std::to_string(static_cast<int>(hint)) + ")");
    }
    bool LockFileExclPerNode(const FileHandle& handle) override
    {
        return Answer(*this, "LockFileExclPerNode(" + Text(handle) + ")");
    }
    void ClearLocks(const FileHandle& handle) override
    {
        Record(*this, "ClearLocks(" + Text(handle) + ")");
    }
    bool LockByteRange(const LockFileParams& params) override
    {
        return Answer(*this, "LockByteRange(" + Text(params) + ")");
    }
    void UnlockByteRange(const UnlockFileParams& params) override
    {
        Record(*this, "UnlockByteRange(" + Text(params) + ")");
    }
    void RenewLock() override { Record(*this, "RenewLock()"); }
    bool AcquireClientLockExclusive(const FileId& id, const PrelockListGen::Func& prelock) override
    {
        std::string call = "AcquireClientLockExclusive(" + Text(id) + ", " + Prelock(prelock, id);
        if (!log->watched.expired())
        {
            call += ", file system held " + std::to_string(log->watched.use_count());
        }
        return Answer(*this, call + ")");
    }
    void ReleaseClientLockExclusive(const FileId& id) override
    {
        Record(*this, "ReleaseClientLockExclusive(" + Text(id) + ")");
    }
    FileLocksInfo ListLocks(ListLocksPolicy policy) override
    {
        Record(*this, "ListLocks(" + std::to_string(static_cast<int>(policy)) + ")");
        return log->listing;
    }
    void Shutdown() override { Record(*this, "Shutdown()"); }
    void Initialize(const std::shared_ptr<ActorRefBase>&) override
    {
        Record(*this, "Initialize()");
    }
    void Sync() override { Record(*this, "Sync()"); }
};

class FakeV3Locking : public CallableActor<V3::FileLocking, FileLockingControl>, RecordingLocking
{
public:
    explicit FakeV3Locking(std::shared_ptr<LockingLog> log)
        : RecordingLocking(std::move(log))
    {}

    bool LockFile(const LockFileParams& params, const FileId& parentId) override
    {
        return Answer(*this, "V3::LockFile(" + Text(params) + ", " + Text(parentId) + ")");
    }
    bool LockFileOnOpen(const FileHandle& handle, KeyRangeLocking::LockType lockType,
                        const FileId& parentId) override
    {
        return Answer(*this, "V3::LockFileOnOpen(" + Text(handle) + ", " + Text(lockType) + ", " +
                                 Text(parentId) + ")");
    }
    bool LockParentId(const FileId& directoryId) override
    {
        return Answer(*this, "V3::LockParentId(" + Text(directoryId) + ")");
    }
    void UnlockFile(const UnlockFileParams& params, const FileId& parentId) override
    {
        Record(*this, "V3::UnlockFile(" + Text(params) + ", " + Text(parentId) + ")");
    }
    void ClearAllLocksForFileHandle(const FileHandle& handle, const FileId& parentId) override
    {
        Record(*this,
               "V3::ClearAllLocksForFileHandle(" + Text(handle) + ", " + Text(parentId) + ")");
    }
    void RenewLock() override { Record(*this, "V3::RenewLock()"); }
    void ClearDecayedParentLocks() override { Record(*this, "V3::ClearDecayedParentLocks()"); }
    bool LockFileExclPerNode(const FileHandle& handle, const FileId& parentId) override
    {
        return Answer(*this,
                      "V3::LockFileExclPerNode(" + Text(handle) + ", " + Text(parentId) + ")");
    }
    bool HasRemoteLocks(const FileId& fileId, const FileId& parentId) override
    {
        return Answer(*this, "V3::HasRemoteLocks(" + Text(fileId) + ", " + Text(parentId) + ")");
    }
    FileLocksInfo ListLocks() override
    {
        Record(*this, "V3::ListLocks()");
        return log->listing;
    }
    void Shutdown() override { Record(*this, "Shutdown()"); }
    void Initialize(const std::shared_ptr<ActorRefBase>&) override
    {
        Record(*this, "Initialize()");
    }
    void Sync() override { Record(*this, "Sync()"); }
};

} // namespace LockingTest
