#pragma once

// The route "corvelle" of a linked filespace's local REST API: GET "stats" answers the
// object-store router's read counters (direct and through the remote cache), GET
// "pre-hydrations" lists the filespace's pre-hydration roots and POST "pre-hydrations" with
// "path" starts the pre-hydration of a path. The pre-hydration requests need the remote cache to
// be enabled (a location set and an administrator logged in); the counters do not. Nothing is
// written before every value of the answer is known; the handler keeps nothing between requests.

#include "Actors/ActorRef.h"
#include "Actors/BoundedExternalQuery.h"
#include "Rest/HttpHandler.h"

#include <chrono>
#include <iosfwd>
#include <string>

class FileSystem;
class FileSystemExtended;

class RemoteCacheRest : public HttpHandler
{
public:
    // `remoteCache` serves RemoteCacheBase, `statsProvider` RouterStatsProvider; the facade's two
    // interfaces are borrowed: the filespace client keeps them alive while the route is
    // registered. A question to either actor (the counters, whether the cache is enabled) that
    // gets no answer within `answerLimit` fails with the time-out error naming the actor.
    RemoteCacheRest(ActorRef remoteCache, ActorRef statsProvider, FileSystem* fileSystem,
                    FileSystemExtended* fileSystemExtended,
                    std::chrono::milliseconds answerLimit = BoundaryAnswerLimit);
    ~RemoteCacheRest() override = default;

    // Writes {"httpStore": {...}, "objectStore": {...}} with the seven counters of each.
    void GetStats(std::ostream* out) const;
    // Writes {"preHydrations": [...]}. Throws InvalidArgumentException "Corvelle is not enabled
    // and/or configured." unless the remote cache is enabled.
    void GetPreHydrations(std::ostream* out) const;
    // Starts the pre-hydration of `path`; the same refusal as GetPreHydrations.
    void PreHydrate(const std::string& path);

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;
    void HttpPost(const std::string& path, const HttpHeaders& headers,
                  const HttpParameters& parameters, std::istream* body,
                  std::ostream* reply) override;

private:
    void RequireEnabled() const;

    ActorRef remoteCache;
    ActorRef statsProvider;
    FileSystem* fileSystem;
    FileSystemExtended* fileSystemExtended;
    const std::chrono::milliseconds answerLimit;
};
