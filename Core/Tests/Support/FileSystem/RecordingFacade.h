#pragma once

// A stand-in for the file-system facade as the REST routes call it: the FileSystem and
// FileSystemExtended operations of pinning, pre-hydration and entry lookup answer what the test
// scripted and record themselves as "<operation> <arguments>"; every other operation is not
// served. An unknown path or id fails with FileSystemException "No such entry: <it>"; an
// operation named in `failing` fails with FileSystemException "<operation> refused" after it is
// recorded. Thread-safe: routes call it on the REST service's threads.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "Support/FileSystem/FileSystemNotServed.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class RecordingFacade : public FileSystemNotServed<>, public FileSystemExtended
{
public:
    using path = boost::filesystem::path;

    // Adds an entry that GetEntry finds and GetEntryPath names; `snapshotId` -1 is live data.
    void AddEntry(const std::string& entryPath, FileId id, std::int32_t snapshotId = -1)
    {
        std::lock_guard lock(mutex);
        FsEntry entry;
        entry.fileId = id;
        entry.snapshotId = snapshotId;
        entries[entryPath] = entry;
        paths[id.ToString()] = entryPath;
    }

    // Changes the scripted answers under the stand-in's lock, for changes while routes may run.
    template <typename Change>
    void Edit(Change change)
    {
        std::lock_guard lock(mutex);
        change(*this);
    }

    // What was called since the last Take, in order.
    std::vector<std::string> Take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }

    // FileSystem
    FsEntry GetEntry(const path& entryPath, GetFlags::Type flags) override
    {
        std::lock_guard lock(mutex);
        Record("GetEntry " + entryPath.string() + " " + std::to_string(flags));
        const auto found = entries.find(entryPath.string());
        if (found == entries.end())
        {
            THROW_EXCEPTION(FileSystemException("No such entry: " + entryPath.string()));
        }
        return found->second;
    }
    PinningOutcome Pin(const path& entryPath) override
    {
        std::lock_guard lock(mutex);
        Record("Pin " + entryPath.string());
        return {};
    }
    PinningOutcome Unpin(const path& entryPath) override
    {
        std::lock_guard lock(mutex);
        Record("Unpin " + entryPath.string());
        return {};
    }
    bool IsPinned(const path& entryPath) override
    {
        std::lock_guard lock(mutex);
        Record("IsPinned " + entryPath.string());
        return pinned.count(entryPath.string()) != 0;
    }
    PreHydrationOutcome PreHydrate(const path& entryPath) override
    {
        std::lock_guard lock(mutex);
        Record("PreHydrate " + entryPath.string());
        return {};
    }

    // FileSystemExtended
    path GetEntryPath(const FileId& id, std::uint32_t snapshotId) override
    {
        std::lock_guard lock(mutex);
        Record("GetEntryPath " + id.ToString() + " " + std::to_string(snapshotId));
        const auto found = paths.find(id.ToString());
        if (found == paths.end())
        {
            THROW_EXCEPTION(FileSystemException("No such entry: " + id.ToString()));
        }
        return found->second;
    }
    bool IsInSubtree(const FileId&, const FileId&) override { NotServed(); }
    FsEntry GetEntryByIdOptionallyDecrypted(const FileContext&) override { NotServed(); }
    FsEntry GetEntryWithParentIdHint(const GetEntryHintParams&) override { NotServed(); }
    std::vector<FsEntryState> GetEntriesState(const std::vector<path>& entryPaths) override
    {
        std::lock_guard lock(mutex);
        std::string call = "GetEntriesState";
        for (const path& entryPath : entryPaths)
        {
            call += " " + entryPath.string();
        }
        Record(call);
        std::vector<FsEntryState> states;
        if (!answersStates)
        {
            return states;
        }
        for (const path& entryPath : entryPaths)
        {
            FsEntryState state;
            const auto found = pinStates.find(entryPath.string());
            if (found != pinStates.end())
            {
                state.pinState = found->second;
            }
            states.push_back(state);
        }
        return states;
    }
    std::vector<PinnedEntryInfo> GetPinnedRootsInfo() override
    {
        std::lock_guard lock(mutex);
        Record("GetPinnedRootsInfo");
        return pinnedRoots;
    }
    std::vector<PreHydrationEntryInfo> GetPreHydrationRoots() override
    {
        std::lock_guard lock(mutex);
        Record("GetPreHydrationRoots");
        return preHydrationRoots;
    }
    FsEntryState::RemoteData GetRemoteUploadState(const path&) override { NotServed(); }
    std::string GetDirectLink(const path&, std::int32_t) override { NotServed(); }
    bool IsExternalFile(const path&, std::uint32_t) override { NotServed(); }

    // Scripted answers; set them before routes run, or through Edit.
    std::vector<PinnedEntryInfo> pinnedRoots;
    std::vector<PreHydrationEntryInfo> preHydrationRoots;
    // GetEntriesState's pin state by path (NotPinned for any other); no answer at all when
    // `answersStates` is false, as a file system without its dirty-paths cache answers.
    std::map<std::string, EntryPinState> pinStates;
    bool answersStates = true;
    std::set<std::string> pinned;
    // Operation names that fail after they are recorded.
    std::set<std::string> failing;

private:
    // REQUIRES: the mutex is held.
    void Record(const std::string& call)
    {
        calls.push_back(call);
        const std::string operation = call.substr(0, call.find(' '));
        if (failing.count(operation) != 0)
        {
            THROW_EXCEPTION(FileSystemException(operation + " refused"));
        }
    }

    std::mutex mutex;
    std::vector<std::string> calls;
    std::map<std::string, FsEntry> entries;
    std::map<std::string, std::string> paths;
};
