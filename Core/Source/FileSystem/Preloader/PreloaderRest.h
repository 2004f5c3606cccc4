#pragma once

// The route "preloader" of a linked filespace's local REST API, over its preload manager: GET
// "info" lists the preloaders of the standard group, GET "perf" answers the manager's counters,
// PUT <entry path> starts a simulation preload of the entry, DELETE <entry path> stops the
// entry's preloads and DELETE with "state=finished" clears finished preloaders. Entries inside a
// snapshot are refused before the manager is asked anything. The handler keeps nothing between
// requests.

#include "Actors/ActorRef.h"
#include "Actors/BoundedExternalQuery.h"
#include "Common/FileId/FileId.h"
#include "Rest/HttpHandler.h"

#include <boost/filesystem/path.hpp>

class FileSystem;
class FileSystemExtended;
struct FsEntry;

class PreloaderRest : public HttpHandler
{
public:
    // `preloadManager` serves PreloadManagerBase; the facade's two interfaces are borrowed: the
    // filespace client keeps them alive while the route is registered.
    // A GET ("info", "perf") that gets no answer from the preload manager within `answerLimit`
    // fails with the time-out error naming the actor; the changes wait without a time-out. The
    // facade's reads (the entry of a PUT or DELETE, the names of the listing) are bounded by the
    // facade's own answer limit (BoundedFacadeReads): an entry that gets no answer fails the
    // request before the manager is asked. The names of the listing share one limit: when they
    // are not all read within it, the listing fails with the time-out error.
    PreloaderRest(ActorRef preloadManager, FileSystem* fileSystem,
                  FileSystemExtended* fileSystemExtended,
                  std::chrono::milliseconds answerLimit = BoundaryAnswerLimit);
    ~PreloaderRest() override = default;

    // The live path of the entry, or an empty path when it cannot be found; the failure is logged
    // at debug level (an InternalErrorException also at error level). Throws only
    // TimeoutException, the facade's when it does not answer within its limit (the time-out
    // error naming the actor) or the actor's own.
    boost::filesystem::path GetEntryPathSafe(const FileId& id) const;

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;
    void HttpPut(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;
    void HttpDelete(const std::string& path, const HttpHeaders& headers,
                    const HttpParameters& parameters, std::istream* body,
                    std::ostream* reply) override;

private:
    // The entry at `entryPath`. Throws InvalidArgumentException "Cannot preload entries in
    // snapshot mode." for an entry inside a snapshot.
    FsEntry GetLiveEntry(const std::string& entryPath) const;

    ActorRef preloadManager;
    FileSystem* fileSystem;
    FileSystemExtended* fileSystemExtended;
    const std::chrono::milliseconds answerLimit;
};
