#pragma once

// The native object behind the Python class FileSystem: the table of open files that turns the
// facade's handles into small integers, the parsing of modes and lock types, the size arithmetic
// of read and the recursive delete. Everything else is one facade call.
//
// Python threads share it: the interpreter lock is released around every facade call, each a wait
// for the file-system actor, so that other Python threads run meanwhile; a mutex guards the handle
// table and the counter, held only for the table work. Nothing the runner runs touches a Python
// object. The Daemon wrapper
// shares ownership with the Python object; when it unlinks or stops it calls Shutdown, which
// refuses new calls, waits for those in flight, then flushes and closes the open handles. A
// Python object kept afterwards fails cleanly instead of reaching a facade that is gone.

#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemCallStarts.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class PythonFileSystemWrapper
{
    class CallScope;

public:
    // Runs its argument with the interpreter lock released, or directly when the calling thread
    // does not hold it (a binding that released it for the whole call); the binding installs
    // it. Without one the work runs directly.
    using UnlockedRunner = std::function<void(const std::function<void()>&)>;

    // The refusal of every call once the filespace is unlinked.
    static constexpr const char* ClosedMessage =
        "FileSystem is no longer available: its filespace was unlinked or the daemon stopped";

    // Throws std::runtime_error "FileSystem pointer cannot be null".
    explicit PythonFileSystemWrapper(FileSystem* facade, UnlockedRunner unlocked = {});
    // Shuts down when that has not happened yet.
    ~PythonFileSystemWrapper();

    PythonFileSystemWrapper(const PythonFileSystemWrapper&) = delete;
    PythonFileSystemWrapper& operator=(const PythonFileSystemWrapper&) = delete;

    std::vector<FsEntry> ReadDir(const std::string& path);
    void CreateDir(const std::string& path);
    // Recursive: depth-first in listing order, files and links deleted (never walked into).
    void DeleteDir(const std::string& path, bool recursive);
    bool DirExists(const std::string& path);
    void CreateSymlink(const std::string& targetPath, const std::string& linkPath);
    std::string ReadSymlink(const std::string& linkPath);
    // Throws std::invalid_argument for a mode outside "r", "rb", "r+", "r+b", "rb+", "w", "wb",
    // "a", "ab"; an unknown lock type means no lock. A creation refused by the lock of its folder
    // is tried again for a few seconds; `betweenAttempts` runs before each further try (the
    // bindings check for signals there) and ends the wait when it throws.
    std::uint64_t Open(const std::string& path, const std::string& mode,
                       const std::string& lockType,
                       const std::function<void()>& betweenAttempts = {});
    // Reads at most what lies between offset and the end of the file; size < 0 reads to the end.
    std::string Read(std::uint64_t handleId, std::int64_t size, std::uint64_t offset);
    // Read into memory the caller owns: `allocate` is asked, still locked, for room for the bytes
    // to read and the facade writes there directly, so a large read costs one buffer and no copy.
    // A count of 1 to 256 KiB, or a larger one that ends within the end of the file that this
    // handle's last look-up or short read saw, is asked for whole (even past the end of the file,
    // which may have changed) and the facade's read alone is made; a read to the end (size < 0)
    // of a handle that saw an end beyond the offset asks for one byte more than that the same
    // way, and only when the room fills looks the size up and asks a second time, for the whole
    // room, which must keep the bytes of the first (as a resize does); any other count is first
    // cut to what lies between offset and the end, which the file's entry tells (and nothing is
    // asked when none). Returns the bytes delivered, which may be fewer than the room asked for.
    std::size_t ReadInto(std::uint64_t handleId, std::int64_t size, std::uint64_t offset,
                         const std::function<char*(std::size_t)>& allocate);
    // Straight from the caller's bytes (no copy); returns data's length. REQUIRES: the bytes stay
    // alive and unchanged until the call returns.
    std::uint64_t Write(std::uint64_t handleId, std::string_view data, std::uint64_t offset);
    // The number is gone even when Flush or Close fails. A handle without write access is closed
    // without a flush. A failed Flush still closes the facade's file (its locks go; its dirty data
    // stays cached) and then throws the flush error: TimeoutException saying the data is kept
    // when the flush could not wait for the object store, other failures as they came.
    void Close(std::uint64_t handleId);
    // Tries again as Open does.
    std::uint64_t Create(const std::string& path,
                         const std::function<void()>& betweenAttempts = {});
    void Delete(const std::string& path);
    void Move(const std::string& sourcePath, const std::string& destinationPath);
    bool FileExists(const std::string& path);
    FsEntry GetEntry(const std::string& path);
    FsSize GetSize();
    FsStats GetStatistics();
    void SyncAll();
    // A close or a sync started for a caller that waits for it in slices and may stop waiting
    // (Ctrl-C) while the call goes on. It runs on the caller's own thread: the facade's calls are
    // sent without waiting, and each wait for an answer starts the next call (a close's Close
    // after its Flush) on the waiting thread. It counts as a call in flight until it is
    // destroyed, so that Shutdown, and the wrapper's destruction, wait for it. Used by one thread
    // at a time.
    class PendingCall
    {
    public:
        PendingCall(const PendingCall&) = delete;
        PendingCall& operator=(const PendingCall&) = delete;
        ~PendingCall();

        // Waits at most `slice` for each answer; true once the whole call has ended. Call it
        // with the interpreter lock released.
        bool WaitFor(std::chrono::milliseconds slice);
        // Once WaitFor said the call ended: returns, or throws its error as Close and SyncAll
        // do. REQUIRES: called once.
        void Get();
        // For a caller that stops waiting: the rest of the call runs to its end on a background
        // call worker (on this thread when none is idle and none can be started), which logs
        // its failure. Call it with the interpreter lock released.
        static void Abandon(std::unique_ptr<PendingCall> call);

    private:
        friend class PythonFileSystemWrapper;
        enum class Step
        {
            Flushing,
            Closing,
            Syncing,
            Ended,
        };

        PendingCall(PythonFileSystemWrapper& wrapper, std::unique_ptr<CallScope> scope);
        // The outcome of the step whose answer came; starts the next step, if any.
        void OnAnswer(const std::exception_ptr& error);

        // Destroyed last: the wrapper may go once it is.
        std::unique_ptr<CallScope> scope;
        PythonFileSystemWrapper& wrapper;
        FileHandle handle;
        std::uint64_t handleId = 0;
        Step step = Step::Ended;
        std::optional<StartedFileSystemCall> answer;
        // The close that the flush's answering thread started, if it did; kept until the
        // flush's answer is taken.
        std::shared_ptr<FileSystemCallStarts::FollowingClose> followingClose;
        // The failed flush's error, kept while its close runs.
        std::exception_ptr flushError;
        std::exception_ptr error;
    };

    // A refusal after Shutdown and an unknown handle number throw here, before anything starts;
    // the number is gone once this returns. Call them with the interpreter lock released.
    std::unique_ptr<PendingCall> StartClose(std::uint64_t handleId);
    std::unique_ptr<PendingCall> StartSyncAll();
    void SetEndOfFile(const std::string& path, std::uint64_t size);
    void SetEndOfFileByHandle(std::uint64_t handleId, std::uint64_t size);
    // Throws std::invalid_argument for a lock type outside "read", "shared", "write",
    // "exclusive", after an unknown handle was reported.
    bool LockByteRange(std::uint64_t handleId, std::uint64_t offset, std::uint64_t length,
                       const std::string& lockType, bool blocking);
    void UnlockByteRange(std::uint64_t handleId, std::uint64_t offset, std::uint64_t length);
    void UnlockAllByteRanges(std::uint64_t handleId);
    // The filespace id as lower-case 8-4-4-4-12 text.
    std::string GetId();
    std::string GetName();

    // Refuses every later call, waits for the calls in flight, then flushes and closes every
    // handle still open in ascending order, logging failures. Idempotent. Call it with the
    // interpreter lock released: a call in flight may need it to finish.
    void Shutdown();

private:
    // Counts one call in flight for its lifetime; throws std::runtime_error ClosedMessage after
    // Shutdown began.
    class CallScope
    {
    public:
        explicit CallScope(PythonFileSystemWrapper& wrapper);
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        PythonFileSystemWrapper& wrapper;
    };

    // The facade's started Flush (with its Close), Close and SyncAll; the blocking call, answered
    // at once, for a facade that has no started calls.
    // The flush, whose close the facade starts into `close` as soon as the flush is answered,
    // where it can.
    StartedFileSystemCall
    StartFacadeFlushThenClose(const FileHandle& handle,
                              const std::shared_ptr<FileSystemCallStarts::FollowingClose>& close);
    StartedFileSystemCall StartFacadeClose(const FileHandle& handle);
    StartedFileSystemCall StartFacadeSyncAll();
    // Removes the number from the table and returns its handle; throws as LookUp.
    FileHandle TakeOut(std::uint64_t handleId);
    // Inside a handler: rethrows the current exception, a paused flush as TimeoutException.
    [[noreturn]] static void RethrowKeptOrLost();
    // The error as RethrowKeptOrLost throws it.
    static std::exception_ptr KeptOrLost(const std::exception_ptr& error);
    // The facade's SyncAll, its failures as RethrowKeptOrLost gives them.
    void SyncAllKeptOrLost();

    // Keeps the end of the file that a read through the number saw, when the number is still
    // open.
    void NoteEnd(std::uint64_t handleId, std::uint64_t end);
    // The end kept for the number, if any.
    std::optional<std::uint64_t> KnownEnd(std::uint64_t handleId);
    // Whether [offset, offset + count) ends within the end kept for the number.
    bool EndsWithinKnownEnd(std::uint64_t handleId, std::uint64_t offset, std::uint64_t count);
    // A copy of the stored handle; throws std::runtime_error "Invalid file handle ID: N".
    FileHandle LookUp(std::uint64_t handleId);
    std::uint64_t Store(const FileHandle& handle);
    // Runs the work with the interpreter lock released when a runner is set. What reaches the
    // runner holds only a reference to the work, which fits inside the function object: a work
    // capturing several locals would otherwise cost a heap block on every read and write.
    template <typename Work>
    void RunUnlocked(const Work& work)
    {
        RunUnlockedCall([&work] { work(); });
    }
    void RunUnlockedCall(const std::function<void()>& work);
    // The work's value, computed as RunUnlocked runs it. Throws std::logic_error when the
    // runner did not run the work.
    template <typename Work>
    auto Unlocked(const Work& work)
    {
        using Value = decltype(work());
        if constexpr (std::is_void_v<Value>)
        {
            RunUnlocked(work);
        }
        else
        {
            std::optional<Value> value;
            RunUnlocked([&] { value.emplace(work()); });
            if (!value)
            {
                throw std::logic_error("The unlocked runner did not run the call");
            }
            return std::move(*value);
        }
    }
    // Open after its arguments were parsed: the trailing-slash checks and the links followed.
    std::uint64_t OpenParsed(const std::string& path, DesiredAccess::Type access, bool create,
                             const FileSystem::LockingOptions& options,
                             const std::function<void()>& betweenAttempts);
    void DeleteTree(const std::string& path);

    FileSystem* facade;
    // The same facade's started calls; null when it has none.
    FileSystemCallStarts* starts;
    UnlockedRunner unlocked;

    std::mutex mutex;
    std::condition_variable idle;
    std::map<std::uint64_t, FileHandle> handles;
    // The end of each open file as its number's reads last saw it, a hint only: it decides
    // whether a large read looks the size up first, never how many bytes a read returns.
    std::map<std::uint64_t, std::uint64_t> knownEnds;
    std::uint64_t nextHandle = 1;
    unsigned callsInFlight = 0;
    bool closed = false;
};
