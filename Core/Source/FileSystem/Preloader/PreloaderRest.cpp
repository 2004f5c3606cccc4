/*
 * Translates HTTP requests into calls on the preload manager's actor and writes the answers as
 * indented JSON or, for a stop, as plain text. GET requests only query the manager and give up
 * after answerLimit. PUT and DELETE of an entry first resolve the path to a live entry through the
 * file system and then pass just its file id to the manager, so a bad path fails before anything
 * is changed.
 */
#include "FileSystem/Preloader/PreloaderRest.h"

#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/FileSystem/FsEntry.h"
#include "FileSystem/Client/BoundedFacadeReads.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Preloader/PreloadManagerBase.h"
#include "FileSystem/Preloader/PreloadTypes.h"
#include "Rest/Utils.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <exception>
#include <ostream>
#include <utility>
#include <vector>

namespace PreloaderRestLocal {

constexpr int QueryPriority = 0;
constexpr unsigned Indentation = 4;
// The snapshot id an entry must have for GetLiveEntry to accept it.
constexpr std::int32_t LiveSnapshot = -1;

// These words are the "state" values of the "info" reply, so clients see any change to them. The
// switch has no default, which lets a compiler warn about an enumerator without a case; "unknown"
// is left for values outside the enumeration.
std::string PreloaderStateToString(PreloaderState state)
{
    switch (state)
    {
    case PreloaderState::Running:
        return "running";
    case PreloaderState::Aborting:
        return "aborting";
    case PreloaderState::Completed:
        return "completed";
    case PreloaderState::Aborted:
        return "aborted";
    }
    return "unknown";
}

} // namespace PreloaderRestLocal

PreloaderRest::PreloaderRest(ActorRef preloadManager, FileSystem* fileSystem,
                             FileSystemExtended* fileSystemExtended,
                             std::chrono::milliseconds answerLimit)
    : preloadManager(std::move(preloadManager))
    , fileSystem(fileSystem)
    , fileSystemExtended(fileSystemExtended)
    , answerLimit(answerLimit)
{}

boost::filesystem::path PreloaderRest::GetEntryPathSafe(const FileId& id) const
{
    // ExecuteSafe logs an InternalErrorException at error level and every failure at debug
    // level: a root that went away must not fail the listing of the others. A time-out is kept
    // out of it: it says nothing of the root, and a listing that showed the root as gone would
    // mislead the caller.
    const BoundedFacadeReads bounded;
    // Carries a time-out past ExecuteSafe, which would otherwise swallow it like any other
    // failure. The lambda stores the exception and returns an empty path, and the exception is
    // thrown again once ExecuteSafe has returned.
    std::exception_ptr unanswered;
    boost::filesystem::path entryPath = ExecuteSafe([&]() -> boost::filesystem::path {
        try
        {
            return fileSystemExtended->GetEntryPath(id, PreloadLiveSnapshot);
        }
        catch (const TimeoutException&)
        {
            unanswered = std::current_exception();
        }
        return {};
    });
    if (unanswered)
    {
        std::rethrow_exception(unanswered);
    }
    return entryPath;
}

// Nothing is written to the reply until the whole document is built, so a time-out while the names
// are read leaves no half-written JSON behind.
void PreloaderRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                            const HttpParameters& parameters, std::istream* body,
                            std::ostream* reply)
{
    // With false, Poco does not preserve insertion order and sorts the keys by name. The order of
    // the set calls below therefore does not show in the output: "perf" begins with
    // "activePreloaders".
    Poco::JSON::Object document(false);
    if (path == "info")
    {
        // The manager is asked once and the result is held as a local copy. A preloader may finish
        // or disappear while the names are being read, so the rows show the moment of this answer.
        const std::vector<PreloaderInfo> preloaders =
            AwaitAnswerWithin(answerLimit, PreloaderRestLocal::QueryPriority, preloadManager,
                              &PreloadManagerBase::GetPreloaders, PreloadGroup::Standard);
        // One deadline for all the names: a file system that answers each of them just within
        // the limit would otherwise hold the request one limit per listed preloader.
        const BoundedFacadeReads names(BoundedFacadeReads::Deadline::OneForAll);
        // Created even when there are no preloaders, so that clients get an empty array and not a
        // missing key. The Ptr takes ownership of the new object.
        Poco::JSON::Array::Ptr list = new Poco::JSON::Array();
        for (const PreloaderInfo& info : preloaders)
        {
            Poco::JSON::Object::Ptr item = new Poco::JSON::Object(false);
            // The name is empty when the root cannot be found; the row is still listed, and its
            // "id" still identifies the entry.
            item->set("name", GetEntryPathSafe(info.entry.fileId).string());
            item->set("state", PreloaderRestLocal::PreloaderStateToString(info.state));
            item->set("totalBytes", info.totalBytes);
            item->set("totalFetches", info.totalFetches);
            item->set("totalFiles", info.totalFiles);
            item->set("totalDirs", info.totalDirs);
            item->set("outstandingFetches", info.outstandingFetches);
            item->set("outstandingReadDirs", info.outstandingReadDirs);
            item->set("simulated", info.simulated);
            item->set("id", info.entry.fileId.ToString());
            list->add(item);
        }
        document.set("preloaders", list);
    }
    else if (path == "perf")
    {
        const PreloadManagerPerformance counters =
            AwaitAnswerWithin(answerLimit, PreloaderRestLocal::QueryPriority, preloadManager,
                              &PreloadManagerBase::GetPerformance);
        document.set("totalFetches", counters.totalFetches);
        document.set("totalBytesFetched", counters.totalBytesFetched);
        document.set("totalFilesPreloaded", counters.totalFilesPreloaded);
        document.set("totalDirsScanned", counters.totalDirsScanned);
        document.set("outstandingFetches", counters.outstandingFetches);
        document.set("activePreloaders", counters.activePreloaders);
        document.set("pendingPreloaders", counters.pendingPreloaders);
    }
    else
    {
        // The default handler is given the reply stream itself, so the method must return here;
        // going on would append an empty JSON object to whatever it wrote.
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    document.stringify(*reply, PreloaderRestLocal::Indentation);
}

void PreloaderRest::HttpPut(const std::string& path, const HttpHeaders&, const HttpParameters&,
                            std::istream*, std::ostream* reply)
{
    // Throws for a path that cannot be resolved or lies in a snapshot, before the manager hears of
    // the request.
    const FsEntry entry = GetLiveEntry(path);
    ExternalQuery<>::AwaitCall(PreloaderRestLocal::QueryPriority, preloadManager,
                               &PreloadManagerBase::StartPreload, entry.fileId,
                               PreloadType::Simulation);
    // The reply is built only after StartPreload came back without an error. Its id has the same
    // form as "id" in the "info" listing, so a client can find its preload there.
    Poco::JSON::Object document(false);
    document.set("id", entry.fileId.ToString());
    document.stringify(*reply, PreloaderRestLocal::Indentation);
}

void PreloaderRest::HttpDelete(const std::string& path, const HttpHeaders&,
                               const HttpParameters& parameters, std::istream*, std::ostream* reply)
{
    const auto state = FindQueryParameter(parameters, "state");
    // Tested before the path is used: with state=finished the path is ignored and nothing is
    // written to the reply. The match is exact, so state=Finished or state=aborted falls through
    // and stops the preloads of the entry at the path.
    if (state != parameters.end() && state->second == "finished")
    {
        ExternalQuery<>::AwaitCall(PreloaderRestLocal::QueryPriority, preloadManager,
                                   &PreloadManagerBase::RemoveFinishedPreloaders);
        return;
    }
    const FsEntry entry = GetLiveEntry(path);
    ExternalQuery<>::AwaitCall(PreloaderRestLocal::QueryPriority, preloadManager,
                               &PreloadManagerBase::StopPreload, entry.fileId);
    *reply << path << " stopping.";
}

FsEntry PreloaderRest::GetLiveEntry(const std::string& entryPath) const
{
    // A file system that never answers fails the request before the preload manager is asked
    // to change anything.
    const BoundedFacadeReads bounded;
    FsEntry entry = fileSystem->GetEntry(entryPath, GetFlags::ResolvedOnly);
    // StartPreload and StopPreload receive only the file id, so the snapshot id would be lost on
    // the way and the request would no longer say which version was meant. An entry with snapshot
    // id 7 is refused here, one with -1 passes.
    if (entry.snapshotId != PreloaderRestLocal::LiveSnapshot)
    {
        THROW_EXCEPTION(InvalidArgumentException("Cannot preload entries in snapshot mode."));
    }
    return entry;
}
