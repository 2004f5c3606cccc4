#include "Zelto/Python/zeltorane/PythonFileSystemWrapper.h"

#include "BlockStore/Cache/ObjectFlushPausedException.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/PlainMessage.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Locking/FileLockingRecords.h"
#include "Zelto/Python/zeltorane/BackgroundCallWorkers.h"

#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

namespace PythonFileSystemWrapperLocal {

KeyRangeLocking::LockType ParseOpenLockType(const std::string& lockType)
{
    if (lockType == "shared")
    {
        return KeyRangeLocking::LockType::ConcurrentRead;
    }
    if (lockType == "exclusive")
    {
        return KeyRangeLocking::LockType::Exclusive;
    }
    return KeyRangeLocking::LockType::Nil;
}

struct OpenMode
{
    DesiredAccess::Type access;
    bool create;
};

OpenMode ParseMode(const std::string& mode)
{
    constexpr DesiredAccess::Type read = DesiredAccess::Read;
    constexpr DesiredAccess::Type readWrite = DesiredAccess::Read | DesiredAccess::Write;
    if (mode == "r" || mode == "rb")
    {
        return {read, false};
    }
    if (mode == "r+" || mode == "r+b" || mode == "rb+")
    {
        return {readWrite, false};
    }
    if (mode == "w" || mode == "wb" || mode == "a" || mode == "ab")
    {
        return {readWrite, true};
    }
    throw std::invalid_argument("Unsupported file mode: " + mode +
                                ". Use 'r', 'rb', 'r+', 'r+b', 'w', 'wb', 'a', or 'ab'.");
}

KeyRangeLocking::LockType ParseRangeLockType(const std::string& lockType)
{
    if (lockType == "read" || lockType == "shared")
    {
        return KeyRangeLocking::LockType::ProtectedRead;
    }
    if (lockType == "write")
    {
        return KeyRangeLocking::LockType::ProtectedWrite;
    }
    if (lockType == "exclusive")
    {
        return KeyRangeLocking::LockType::Exclusive;
    }
    throw std::invalid_argument("Invalid lock type: " + lockType +
                                ". Use 'exclusive', 'shared', 'read', or 'write'.");
}

// The path without the slashes that end it; empty for a path of slashes only (the root).
std::string WithoutTrailingSlashes(const std::string& path)
{
    const std::size_t last = path.find_last_not_of('/');
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

// As many links as Linux follows in one path.
constexpr int MaxLinksFollowed = 40;

// A read of at most this many bytes asks for them without looking the file's size up first: the
// facade's read stops at the end of the file and says how much it delivered, and the look-up (a
// round trip to the file-system actor that decrypts the whole entry) cost as much of the caller's
// time as the read of a 1 MiB range itself. A larger count is asked for whole too when it ends
// within the end of the file that this handle last saw; otherwise the size is looked up first, so
// that a large count over a small file allocates no more than the file holds: room asked for and
// left unwritten is a fresh mapping, whose release from a read of 1 MiB over a file of 4 KiB cost
// twice the look-up.
constexpr std::int64_t UnsizedReadBytes = 256 * 1024;

bool NamesTheRoot(const std::string& path)
{
    return path.find_first_not_of('/') == std::string::npos;
}

// What a by-handle call of the facade returns; the metadata's "Invalid key." of a file deleted
// while the handle was open becomes the missing file that it is.
template <typename Call>
decltype(auto) OnOpenFile(Call&& call)
{
    try
    {
        return std::forward<Call>(call)();
    }
    catch (const InvalidKeyException&)
    {
        THROW_EXCEPTION(InvalidPathException("The file of this handle no longer exists."));
    }
}

const Logger& Log()
{
    static const Logger logger("PythonFileSystem");
    return logger;
}

// A creation takes the lock of the new name's folder at the hub, and another client that has just
// written into that folder keeps it for a moment after its work has ended. Such a refusal leaves
// nothing behind (the name is still free), so the call is tried again for a bounded time before
// the refusal is passed on; a refusal on a file that exists is a lock someone holds and is passed
// on at once. `betweenAttempts` runs before each further try and may end the wait by throwing.
template <typename Call>
auto RetryingFolderLockRefusals(FileSystem& facade, const std::string& path, const Call& call,
                                const std::function<void()>& betweenAttempts)
{
    constexpr std::chrono::seconds bound(5);
    constexpr std::chrono::milliseconds slice(50);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;)
    {
        try
        {
            return call();
        }
        catch (const LockingException&)
        {
            bool exists = true;
            try
            {
                exists = facade.FileExists(path);
            }
            catch (...)
            {
                // Not known to be free: the refusal stands.
            }
            if (exists || std::chrono::steady_clock::now() + slice >= deadline)
            {
                throw;
            }
        }
        std::this_thread::sleep_for(slice);
        if (betweenAttempts)
        {
            betweenAttempts();
        }
    }
}

} // namespace PythonFileSystemWrapperLocal

using namespace PythonFileSystemWrapperLocal;

PythonFileSystemWrapper::CallScope::CallScope(PythonFileSystemWrapper& wrapper)
    : wrapper(wrapper)
{
    std::lock_guard lock(wrapper.mutex);
    if (wrapper.closed)
    {
        throw std::runtime_error(ClosedMessage);
    }
    ++wrapper.callsInFlight;
}

PythonFileSystemWrapper::CallScope::~CallScope()
{
    std::lock_guard lock(wrapper.mutex);
    if (--wrapper.callsInFlight == 0)
    {
        wrapper.idle.notify_all();
    }
}

PythonFileSystemWrapper::PythonFileSystemWrapper(FileSystem* facade, UnlockedRunner unlocked)
    : facade(facade)
    , starts(dynamic_cast<FileSystemCallStarts*>(facade))
    , unlocked(std::move(unlocked))
{
    if (!facade)
    {
        throw std::runtime_error("FileSystem pointer cannot be null");
    }
}

PythonFileSystemWrapper::~PythonFileSystemWrapper()
{
    Shutdown();
}

void PythonFileSystemWrapper::Shutdown()
{
    std::map<std::uint64_t, FileHandle> open;
    {
        std::unique_lock lock(mutex);
        if (closed)
        {
            return;
        }
        closed = true;
        idle.wait(lock, [this] { return callsInFlight == 0; });
        open.swap(handles);
        knownEnds.clear();
    }
    // Data written through a handle must not be lost because the program unlinked without
    // closing it: each handle ends as close ends it.
    for (const auto& [number, handle] : open)
    {
        try
        {
            facade->Flush(handle);
        }
        catch (...)
        {
            Log().Log(LogLevel::Warning, "Flush of open file handle ", number,
                      " at unlink failed: ", CurrentExceptionToString());
        }
        try
        {
            facade->Close(handle);
        }
        catch (...)
        {
            Log().Log(LogLevel::Warning, "Close of open file handle ", number,
                      " at unlink failed: ", CurrentExceptionToString());
        }
    }
}

FileHandle PythonFileSystemWrapper::LookUp(std::uint64_t handleId)
{
    std::lock_guard lock(mutex);
    const auto found = handles.find(handleId);
    if (found == handles.end())
    {
        throw std::runtime_error("Invalid file handle ID: " + std::to_string(handleId));
    }
    return found->second;
}

std::uint64_t PythonFileSystemWrapper::Store(const FileHandle& handle)
{
    std::lock_guard lock(mutex);
    const std::uint64_t number = nextHandle++;
    handles.emplace(number, handle);
    return number;
}

void PythonFileSystemWrapper::RunUnlockedCall(const std::function<void()>& work)
{
    if (unlocked)
    {
        unlocked(work);
    }
    else
    {
        work();
    }
}

std::vector<FsEntry> PythonFileSystemWrapper::ReadDir(const std::string& path)
{
    CallScope scope(*this);
    return Unlocked([&] { return facade->ReadDir(path); });
}

void PythonFileSystemWrapper::CreateDir(const std::string& path)
{
    CallScope scope(*this);
    Unlocked([&] { facade->CreateDir(path); });
}

void PythonFileSystemWrapper::DeleteTree(const std::string& path)
{
    const std::string prefix = !path.empty() && path.back() == '/' ? path : path + "/";
    for (const FsEntry& entry : facade->ReadDir(path))
    {
        const std::string child = prefix + entry.name;
        if (entry.type == FsEntry::Type::Directory)
        {
            DeleteTree(child);
        }
        else
        {
            facade->Delete(child);
        }
    }
    facade->DeleteDir(path);
}

void PythonFileSystemWrapper::DeleteDir(const std::string& path, bool recursive)
{
    CallScope scope(*this);
    // Before anything goes: a recursive delete of the root would empty the filespace and then
    // fail on the root itself, which no call can delete.
    if (NamesTheRoot(path))
    {
        THROW_EXCEPTION(FileReadOnlyException("The root directory cannot be deleted."));
    }
    Unlocked([&] {
        if (recursive)
        {
            DeleteTree(path);
        }
        else
        {
            facade->DeleteDir(path);
        }
    });
}

bool PythonFileSystemWrapper::DirExists(const std::string& path)
{
    CallScope scope(*this);
    return Unlocked([&] { return facade->DirExists(path); });
}

void PythonFileSystemWrapper::CreateSymlink(const std::string& targetPath,
                                            const std::string& linkPath)
{
    CallScope scope(*this);
    Unlocked([&] { facade->CreateLink(targetPath, linkPath); });
}

std::string PythonFileSystemWrapper::ReadSymlink(const std::string& linkPath)
{
    CallScope scope(*this);
    return Unlocked([&] { return facade->ReadLink(linkPath).string(); });
}

std::uint64_t PythonFileSystemWrapper::Open(const std::string& path, const std::string& mode,
                                            const std::string& lockType,
                                            const std::function<void()>& betweenAttempts)
{
    CallScope scope(*this);
    FileSystem::LockingOptions options;
    options.lockType = ParseOpenLockType(lockType);
    const OpenMode parsed = ParseMode(mode);
    options.lockOnOpen = true;
    return Unlocked(
        [&] { return OpenParsed(path, parsed.access, parsed.create, options, betweenAttempts); });
}

std::uint64_t PythonFileSystemWrapper::OpenParsed(const std::string& path,
                                                  DesiredAccess::Type access, bool create,
                                                  const FileSystem::LockingOptions& options,
                                                  const std::function<void()>& betweenAttempts)
{
    // A trailing slash names a directory, so it never opens or creates a file, as open(2) says.
    const std::string named = WithoutTrailingSlashes(path);
    if (named.size() != path.size() && !named.empty())
    {
        if (facade->DirExists(named))
        {
            THROW_EXCEPTION(IsDirException());
        }
        if (facade->FileExists(named))
        {
            THROW_EXCEPTION(NotDirException());
        }
        if (create)
        {
            THROW_EXCEPTION(IsDirException());
        }
        THROW_EXCEPTION(InvalidPathException());
    }
    // The file system opens a link as the link itself: followed here as open(2) follows it, so
    // that a link to nothing opens nothing.
    std::string opened = path;
    for (int followed = 0;; ++followed)
    {
        const FileHandle handle = RetryingFolderLockRefusals(
            *facade, opened, [&] { return facade->Open(opened, access, options, create); },
            betweenAttempts);
        if (handle.type == FsEntry::Type::File)
        {
            return Store(handle);
        }
        facade->Close(handle);
        if (handle.type == FsEntry::Type::Directory)
        {
            THROW_EXCEPTION(IsDirException());
        }
        if (handle.type != FsEntry::Type::Link)
        {
            THROW_EXCEPTION(InvalidPathException());
        }
        if (followed == MaxLinksFollowed)
        {
            THROW_EXCEPTION(SymlinkTooDeepException());
        }
        const std::string target = facade->ReadLink(opened).generic_string();
        opened =
            !target.empty() && target.front() == '/'
                ? target
                : WithoutTrailingSlashes(opened.substr(0, opened.rfind('/') + 1)) + "/" + target;
    }
}

std::string PythonFileSystemWrapper::Read(std::uint64_t handleId, std::int64_t size,
                                          std::uint64_t offset)
{
    std::string data;
    const std::size_t delivered = ReadInto(handleId, size, offset, [&](std::size_t count) {
        data.resize(count);
        return data.data();
    });
    data.resize(std::min(delivered, data.size()));
    return data;
}

std::size_t PythonFileSystemWrapper::ReadInto(std::uint64_t handleId, std::int64_t size,
                                              std::uint64_t offset,
                                              const std::function<char*(std::size_t)>& allocate)
{
    CallScope scope(*this);
    const FileContext context(LookUp(handleId));
    const auto lookUpSize = [&] {
        std::uint64_t fileSize = 0;
        RunUnlocked(
            [&] { fileSize = OnOpenFile([&] { return facade->GetEntryById(context).size; }); });
        NoteEnd(handleId, fileSize);
        return fileSize;
    };
    const auto readAt = [&](char* data, std::size_t count, std::uint64_t at) {
        BasicMutableBuffer buffer(data, count);
        std::size_t delivered = 0;
        RunUnlocked(
            [&] { delivered = OnOpenFile([&] { return facade->Read(context, &buffer, at); }); });
        delivered = std::min(delivered, count);
        if (delivered < count)
        {
            // A short read ends at the end of the file as the file system saw it.
            NoteEnd(handleId, at + delivered);
        }
        return delivered;
    };
    const auto readUnsized = [&](std::size_t count) {
        const std::size_t delivered = readAt(allocate(count), count, offset);
        if (delivered == 0)
        {
            // Nothing read: the file of a handle may be gone, which the facade's read does not
            // tell from the end of the file, and the look-up does.
            lookUpSize();
        }
        return delivered;
    };
    if (size > 0 && (size <= UnsizedReadBytes ||
                     EndsWithinKnownEnd(handleId, offset, static_cast<std::uint64_t>(size))))
    {
        return readUnsized(static_cast<std::size_t>(size));
    }
    const std::optional<std::uint64_t> end = KnownEnd(handleId);
    if (size < 0 && end && *end > offset && *end - offset < std::numeric_limits<std::size_t>::max())
    {
        // To the end, with an end seen beyond the offset: asked for one byte more than that, a
        // file that still ends there reads short, without a look-up; one that grew fills the room,
        // is looked up, and the rest is read into the grown room behind what is there. Without
        // an end seen, the look-up comes first: a first guess of a size made every read of a
        // small file pay for a fresh mapping of the room it left unwritten.
        const std::size_t room = static_cast<std::size_t>(*end - offset) + 1;
        const std::size_t first = readUnsized(room);
        if (first < room)
        {
            return first;
        }
        const std::uint64_t fileSize = lookUpSize();
        // Bytes were read up to there, so the sum cannot wrap.
        const std::uint64_t done = offset + first;
        if (fileSize <= done)
        {
            return first;
        }
        const std::uint64_t rest = fileSize - done;
        char* const data = allocate(first + rest);
        return first + readAt(data + first, rest, done);
    }
    const std::uint64_t fileSize = lookUpSize();
    if (fileSize <= offset)
    {
        return 0;
    }
    // Compared against what remains, so a size near the top of the range cannot wrap.
    const std::uint64_t remaining = fileSize - offset;
    const std::uint64_t count =
        size >= 0 && static_cast<std::uint64_t>(size) <= remaining ? size : remaining;
    if (count == 0)
    {
        return 0;
    }
    return readAt(allocate(count), count, offset);
}

void PythonFileSystemWrapper::NoteEnd(std::uint64_t handleId, std::uint64_t end)
{
    std::lock_guard lock(mutex);
    // Only for a number still open: a close may have taken it out while the read waited.
    if (handles.count(handleId) != 0)
    {
        knownEnds[handleId] = end;
    }
}

std::optional<std::uint64_t> PythonFileSystemWrapper::KnownEnd(std::uint64_t handleId)
{
    std::lock_guard lock(mutex);
    const auto found = knownEnds.find(handleId);
    return found != knownEnds.end() ? std::optional<std::uint64_t>(found->second) : std::nullopt;
}

bool PythonFileSystemWrapper::EndsWithinKnownEnd(std::uint64_t handleId, std::uint64_t offset,
                                                 std::uint64_t count)
{
    const std::optional<std::uint64_t> end = KnownEnd(handleId);
    // Compared without adding, so that a huge offset or count cannot wrap round.
    return end && count <= *end && offset <= *end - count;
}

std::uint64_t PythonFileSystemWrapper::Write(std::uint64_t handleId, std::string_view data,
                                             std::uint64_t offset)
{
    CallScope scope(*this);
    const FileContext context(LookUp(handleId));
    RunUnlocked([&] {
        OnOpenFile([&] { facade->Write(context, MemRange(data.data(), data.size()), offset); });
    });
    return data.size();
}

FileHandle PythonFileSystemWrapper::TakeOut(std::uint64_t handleId)
{
    std::lock_guard lock(mutex);
    const auto found = handles.find(handleId);
    if (found == handles.end())
    {
        throw std::runtime_error("Invalid file handle ID: " + std::to_string(handleId));
    }
    FileHandle handle = found->second;
    handles.erase(found);
    knownEnds.erase(handleId);
    return handle;
}

void PythonFileSystemWrapper::RethrowKeptOrLost()
{
    try
    {
        throw;
    }
    catch (const ObjectFlushPausedException& paused)
    {
        // The data is in the local cache, which uploads it once the store answers: a program
        // must be able to tell this from a write that failed.
        THROW_EXCEPTION(TimeoutException(
            std::string("The data could not be uploaded in time (") + PlainMessage(paused) +
            "): it is kept in the local cache and will be uploaded once the object store "
            "answers again"));
    }
}

void PythonFileSystemWrapper::Close(std::uint64_t handleId)
{
    std::unique_ptr<PendingCall> call;
    Unlocked([&] {
        call = StartClose(handleId);
        while (!call->WaitFor(std::chrono::hours(1)))
        {}
    });
    call->Get();
}

namespace PythonFileSystemWrapperLocal {

// The blocking call's outcome as the answer of a started one.
StartedFileSystemCall Answered(const std::function<void()>& call)
{
    std::promise<void> outcome;
    try
    {
        call();
        outcome.set_value();
    }
    catch (...)
    {
        outcome.set_exception(std::current_exception());
    }
    return StartedFileSystemCall(outcome.get_future());
}

} // namespace PythonFileSystemWrapperLocal

StartedFileSystemCall PythonFileSystemWrapper::StartFacadeFlushThenClose(
    const FileHandle& handle, const std::shared_ptr<FileSystemCallStarts::FollowingClose>& close)
{
    return starts ? starts->StartFlushThenClose(handle, close)
                  : Answered([&] { facade->Flush(handle); });
}

StartedFileSystemCall PythonFileSystemWrapper::StartFacadeClose(const FileHandle& handle)
{
    return starts ? starts->StartClose(handle) : Answered([&] { facade->Close(handle); });
}

StartedFileSystemCall PythonFileSystemWrapper::StartFacadeSyncAll()
{
    return starts ? starts->StartSyncAll() : Answered([&] { facade->SyncAll(); });
}

std::exception_ptr PythonFileSystemWrapper::KeptOrLost(const std::exception_ptr& error)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (...)
    {
        try
        {
            RethrowKeptOrLost();
        }
        catch (...)
        {
            return std::current_exception();
        }
    }
}

PythonFileSystemWrapper::PendingCall::PendingCall(PythonFileSystemWrapper& wrapper,
                                                  std::unique_ptr<CallScope> scope)
    : scope(std::move(scope))
    , wrapper(wrapper)
{}

// A call destroyed before its end is run to its end here, its Close included: its number is gone,
// so nothing else could let go of the file's lock.
PythonFileSystemWrapper::PendingCall::~PendingCall()
{
    while (!WaitFor(std::chrono::seconds(1)))
    {}
}

std::unique_ptr<PythonFileSystemWrapper::PendingCall>
PythonFileSystemWrapper::StartClose(std::uint64_t handleId)
{
    // Counted before the number goes: once it is out of the table, only this call closes it.
    auto scope = std::make_unique<CallScope>(*this);
    std::unique_ptr<PendingCall> call(new PendingCall(*this, std::move(scope)));
    call->handle = TakeOut(handleId);
    call->handleId = handleId;
    // Nothing was written through a handle without write access: its close has nothing to push,
    // and must neither wait for nor fail with the uploads of what was written elsewhere, which
    // would make cached data unreadable while the object store is away.
    if ((call->handle.access & DesiredAccess::Write) == 0)
    {
        call->step = PendingCall::Step::Closing;
        call->answer.emplace(StartFacadeClose(call->handle));
        return call;
    }
    call->step = PendingCall::Step::Flushing;
    // The close follows the flush's end from the thread that answers the flush, so that it has
    // often ended by the time this caller has woken for the flush's answer.
    call->followingClose = std::make_shared<FileSystemCallStarts::FollowingClose>();
    try
    {
        call->answer.emplace(StartFacadeFlushThenClose(call->handle, call->followingClose));
    }
    catch (...)
    {
        // A flush that could not start failed as one that did: its close still comes.
        call->OnAnswer(std::current_exception());
    }
    return call;
}

std::unique_ptr<PythonFileSystemWrapper::PendingCall> PythonFileSystemWrapper::StartSyncAll()
{
    std::unique_ptr<PendingCall> call(new PendingCall(*this, std::make_unique<CallScope>(*this)));
    call->step = PendingCall::Step::Syncing;
    call->answer.emplace(StartFacadeSyncAll());
    return call;
}

void PythonFileSystemWrapper::PendingCall::OnAnswer(const std::exception_ptr& stepError)
{
    answer.reset();
    switch (step)
    {
    case Step::Flushing:
        // The number is gone, so nothing could name this file again: left open after a failed
        // flush, its lock would hold until the process ends. The facade's Close only lets go of
        // the locks; what the flush left dirty stays in the data cache, whose write-back uploads
        // it later.
        flushError = stepError;
        step = Step::Closing;
        if (followingClose && followingClose->has_value())
        {
            answer.emplace(std::move(**followingClose));
            followingClose.reset();
            return;
        }
        followingClose.reset();
        try
        {
            answer.emplace(wrapper.StartFacadeClose(handle));
        }
        catch (...)
        {
            OnAnswer(std::current_exception());
        }
        return;
    case Step::Closing:
        if (flushError)
        {
            if (stepError)
            {
                Log().Log(LogLevel::Warning, "Close of file handle ", handleId,
                          " after its failed flush failed: ", ExceptionToString(stepError));
            }
            error = KeptOrLost(flushError);
        }
        else
        {
            error = stepError;
        }
        break;
    case Step::Syncing:
        error = stepError ? KeptOrLost(stepError) : nullptr;
        break;
    case Step::Ended:
        break;
    }
    step = Step::Ended;
}

bool PythonFileSystemWrapper::PendingCall::WaitFor(std::chrono::milliseconds slice)
{
    while (answer)
    {
        if (!answer->WaitFor(slice))
        {
            return false;
        }
        std::exception_ptr stepError;
        try
        {
            answer->Get();
        }
        catch (...)
        {
            stepError = std::current_exception();
        }
        OnAnswer(stepError);
    }
    return true;
}

void PythonFileSystemWrapper::PendingCall::Get()
{
    if (error)
    {
        std::rethrow_exception(std::exchange(error, nullptr));
    }
}

void PythonFileSystemWrapper::PendingCall::Abandon(std::unique_ptr<PendingCall> call)
{
    std::shared_ptr<PendingCall> rest(std::move(call));
    // A wait without end in long slices: the call ends when the facade answers, and the facade
    // watches its calls for their time-outs.
    std::function<void()> work = [rest] {
        while (!rest->WaitFor(std::chrono::seconds(1)))
        {}
        try
        {
            rest->Get();
        }
        catch (...)
        {
            Log().Log(LogLevel::Warning, "A call that its caller stopped waiting for failed: ",
                      CurrentExceptionToString());
        }
    };
    // Holds the call until the worker has counted itself idle again: the scope goes last.
    std::function<void()> finish = [rest] {};
    rest.reset();
    if (!BackgroundCallWorkers::Run(work, finish))
    {
        // No thread to spare: the call still ends, only without letting its caller go early.
        work();
    }
}

std::uint64_t PythonFileSystemWrapper::Create(const std::string& path,
                                              const std::function<void()>& betweenAttempts)
{
    CallScope scope(*this);
    return Store(Unlocked([&] {
        return RetryingFolderLockRefusals(
            *facade, path, [&] { return facade->Create(path, FileSystem::LockingOptions()); },
            betweenAttempts);
    }));
}

void PythonFileSystemWrapper::Delete(const std::string& path)
{
    CallScope scope(*this);
    Unlocked([&] { facade->Delete(path); });
}

void PythonFileSystemWrapper::Move(const std::string& sourcePath,
                                   const std::string& destinationPath)
{
    CallScope scope(*this);
    Unlocked([&] { facade->Move(sourcePath, destinationPath, false); });
}

bool PythonFileSystemWrapper::FileExists(const std::string& path)
{
    CallScope scope(*this);
    return Unlocked([&] { return facade->FileExists(path); });
}

FsEntry PythonFileSystemWrapper::GetEntry(const std::string& path)
{
    CallScope scope(*this);
    return Unlocked([&] { return facade->GetEntry(path, 0); });
}

FsSize PythonFileSystemWrapper::GetSize()
{
    CallScope scope(*this);
    return Unlocked([&] { return facade->GetSize(); });
}

FsStats PythonFileSystemWrapper::GetStatistics()
{
    CallScope scope(*this);
    return Unlocked([&] { return facade->GetStatistics(); });
}

void PythonFileSystemWrapper::SyncAll()
{
    CallScope scope(*this);
    Unlocked([&] { SyncAllKeptOrLost(); });
}

void PythonFileSystemWrapper::SyncAllKeptOrLost()
{
    try
    {
        facade->SyncAll();
    }
    catch (...)
    {
        RethrowKeptOrLost();
    }
}

void PythonFileSystemWrapper::SetEndOfFile(const std::string& path, std::uint64_t size)
{
    CallScope scope(*this);
    Unlocked([&] { facade->SetEndOfFile(path, size); });
}

void PythonFileSystemWrapper::SetEndOfFileByHandle(std::uint64_t handleId, std::uint64_t size)
{
    CallScope scope(*this);
    const FileContext context(LookUp(handleId));
    Unlocked([&] {
        OnOpenFile([&] {
            // The file system changes the size of a deleted file's handle without a word; its
            // lookup says that the file is gone, as it does for a read.
            facade->GetEntryById(context);
            facade->SetEndOfFileById(context, size);
        });
    });
}

bool PythonFileSystemWrapper::LockByteRange(std::uint64_t handleId, std::uint64_t offset,
                                            std::uint64_t length, const std::string& lockType,
                                            bool blocking)
{
    CallScope scope(*this);
    LockFileParams params;
    params.handle = LookUp(handleId);
    params.offset = offset;
    params.length = length;
    params.waitType =
        blocking ? LockFileParams::WaitType::Blocking : LockFileParams::WaitType::NonBlocking;
    params.lockType = ParseRangeLockType(lockType);
    bool locked = false;
    RunUnlocked([&] { locked = facade->LockByteRange(params); });
    return locked;
}

void PythonFileSystemWrapper::UnlockByteRange(std::uint64_t handleId, std::uint64_t offset,
                                              std::uint64_t length)
{
    CallScope scope(*this);
    UnlockFileParams params;
    params.handle = LookUp(handleId);
    params.range = UnlockFileParams::ByteRange{offset, length};
    RunUnlocked([&] { facade->UnlockByteRange(params); });
}

void PythonFileSystemWrapper::UnlockAllByteRanges(std::uint64_t handleId)
{
    CallScope scope(*this);
    UnlockFileParams params;
    params.handle = LookUp(handleId);
    RunUnlocked([&] { facade->UnlockByteRange(params); });
}

std::string PythonFileSystemWrapper::GetId()
{
    CallScope scope(*this);
    return boost::uuids::to_string(Unlocked([&] { return facade->GetParams().filespaceId; }));
}

std::string PythonFileSystemWrapper::GetName()
{
    CallScope scope(*this);
    return Unlocked([&] { return facade->GetParams().filespaceName; });
}
