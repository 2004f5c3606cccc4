#pragma once

// A preloader walks one subtree from its root entry and does one kind of work on each entry it
// meets (pin, pre-hydrate, unpin, count). The preload manager owns it, asks it to issue its next
// IO whenever there is room, and learns from it when it has finished. Everything runs on the
// manager's actor: IO completions come back as callbacks the manager runs there, so no field
// needs a lock.

#include "Actors/ActorEvent.h"
#include "Actors/ActorRef.h"
#include "FileSystem/Preloader/PreloadEntry.h"
#include "FileSystem/Preloader/PreloadTypes.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>

class Logger;
class PreloadController;
class PreloaderEntryIterator;

class Preloader
{
public:
    struct Params
    {
        // Not owned.
        const Logger* logger = nullptr;
        // Not owned.
        PreloadController* controller = nullptr;
        // For the entry iterator's FileSystemInternal calls.
        std::shared_ptr<ActorRef> fileSystem;
        PreloadType type = PreloadType::Simulation;
        PreloadEntry entry;
    };

    // "Offline mode error.": a pin or pre-hydration walk met an answer made without the hub.
    class OfflineModeException : public std::runtime_error
    {
    public:
        OfflineModeException()
            : std::runtime_error("Offline mode error.")
        {}
    };

    // No IO. REQUIRES: called on a task of the manager's actor (the completion event is bound
    // to it); params.logger and params.controller outlive the preloader.
    explicit Preloader(const Params& params);
    virtual ~Preloader();

    Preloader(const Preloader&) = delete;
    Preloader& operator=(const Preloader&) = delete;

    virtual PreloadType GetType() const = 0;
    // Restarts the walk of the same object; only the metadata pin preloader has one. Throws
    // NotImplementedException "This operation is not implemented." here.
    virtual void Reset();
    // (Re)starts the walk from the root; the state becomes running. Counters, the current entry
    // and the completion are kept. Throws as the filespace version does while it is unknown.
    virtual void Start();

    // Issues at most one IO; true when DoIssueIo ran. May suspend while directories are read.
    // Throws OfflineModeException (pin and pre-hydration walks) and what the file system throws;
    // the state is unchanged by a throw.
    bool TryIssueIo();
    // Asks to stop without waiting. REQUIRES: running or aborting.
    void Abort();
    // Asks to stop and returns once deactivated; at once when finished already.
    void AwaitAbort();
    // Returns once deactivated.
    void AwaitCompletion();
    // 0 without an iterator; else 1 while a queued or unfinished entry lies on the path's
    // branch, 2 otherwise.
    int CheckPendingPath(const boost::filesystem::path& path) const;

    PreloaderState GetState() const { return state; }
    std::uint64_t GetTotalBytes() const { return totalBytes; }
    std::uint64_t GetTotalFetches() const { return totalFetches; }
    std::uint64_t GetTotalFiles() const { return totalFiles; }
    std::uint64_t GetTotalDirs() const { return totalDirs; }
    std::uint32_t GetOutstandingFetches() const { return outstandingFetches; }
    // Directory reads of the entry iterator in flight.
    std::uint32_t GetOutstandingReadDirs() const;
    const PreloadEntry& GetRoot() const { return root; }
    const std::shared_ptr<EntryPreload>& GetCurrent() const { return current; }
    const Logger& GetLogger() const { return logger; }
    PreloadController* GetController() const { return controller; }
    const std::shared_ptr<ActorRef>& GetFileSystem() const { return fileSystem; }
    // The params the preloader was built from, for a restart.
    Params GetParams() const;

protected:
    virtual bool CanIssueIo() const;
    // Issues the next IO for the current entry.
    virtual void DoIssueIo() = 0;
    // Forgets requests waiting to be repeated.
    virtual void ClearRetries() = 0;
    virtual bool HasPendingWork() const = 0;
    // The walk's filter: true drops the entry and, for a directory, its whole subtree.
    virtual bool ShouldSkip(const FsEntry& entry) const = 0;
    // Whether the current entry needs no further DoIssueIo.
    virtual bool IsCurrentEntryIssued() const = 0;

    // Takes the iterator's next entry as the current one; false when it handed out none.
    bool AwaitSetNextFile();
    // Run after every IO callback and when TryIssueIo found nothing to issue: finishes the
    // preloader once nothing is left or, when aborting, nothing is outstanding.
    void OnIoFinished();
    void Deactivate();
    // A new iterator over the root, of the variant of the filespace version.
    std::unique_ptr<PreloaderEntryIterator> MakeIterator(const SecureString& rootKey);
    // Replaces the iterator (the old one is destroyed).
    void SetIterator(std::unique_ptr<PreloaderEntryIterator> next);

    PreloadController* controller;
    PreloaderState state = PreloaderState::Running;
    std::uint64_t totalBytes = 0;
    std::uint64_t totalFetches = 0;
    std::uint64_t totalFiles = 0;
    std::uint64_t totalDirs = 0;
    std::uint32_t outstandingFetches = 0;
    std::shared_ptr<EntryPreload> current;
    // Read once at construction from the process-wide filespace block size.
    std::uint64_t blockSize;
    std::unique_ptr<PreloaderEntryIterator> iterator;
    const Logger& logger;
    std::shared_ptr<ActorRef> fileSystem;
    PreloadEntry root;
    ActorEvent completion;

private:
    bool HasOutstanding() const;
    void FinishNow();
};
