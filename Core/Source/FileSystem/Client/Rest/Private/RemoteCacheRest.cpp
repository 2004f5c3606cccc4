/*
 * Serves the object-store read counters and the pre-hydration requests. The two actors are asked
 * directly under a time limit, while listing roots and starting a pre-hydration go through the
 * facade pointers. RequireEnabled stands in front of both facade calls, so a disabled cache
 * refuses them before the facade is touched; GetStats skips that check. The verb handlers only
 * choose among the public methods by sub-path.
 */
#include "FileSystem/Client/Rest/Private/RemoteCacheRest.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/PreHydration/PreHydrationManager.h"
#include "ObjectStore/RemoteCache/RemoteCacheBase.h"
#include "ObjectStore/RemoteCache/RouterStats.h"
#include "Rest/Utils.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <ostream>
#include <utility>
#include <vector>

namespace {

constexpr int QueryPriority = 0;
constexpr unsigned Indentation = 4;

// Used for either store, so both halves of the stats reply carry the same keys. Passing false
// leaves insertion order off, and the keys come out sorted by name.
Poco::JSON::Object::Ptr CountersOf(const RoutedGetStats& counters)
{
    Poco::JSON::Object::Ptr object = new Poco::JSON::Object(false);
    object->set("cacheGetFallbacks", counters.cacheGetFallbacks);
    object->set("cacheGetTotalBytes", counters.cacheGetTotalBytes);
    object->set("cacheGets", counters.cacheGets);
    object->set("cacheHits", counters.cacheHits);
    object->set("cacheMisses", counters.cacheMisses);
    object->set("directGetTotalBytes", counters.directGetTotalBytes);
    object->set("directGets", counters.directGets);
    return object;
}

} // namespace

RemoteCacheRest::RemoteCacheRest(ActorRef remoteCache, ActorRef statsProvider,
                                 FileSystem* fileSystem, FileSystemExtended* fileSystemExtended,
                                 std::chrono::milliseconds answerLimit)
    : remoteCache(std::move(remoteCache))
    , statsProvider(std::move(statsProvider))
    , fileSystem(fileSystem)
    , fileSystemExtended(fileSystemExtended)
    , answerLimit(answerLimit)
{}

void RemoteCacheRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                              const HttpParameters& parameters, std::istream* body,
                              std::ostream* reply)
{
    if (path == "stats")
    {
        GetStats(reply);
    }
    else if (path == "pre-hydrations")
    {
        GetPreHydrations(reply);
    }
    else
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
    }
}

void RemoteCacheRest::HttpPost(const std::string& path, const HttpHeaders& headers,
                               const HttpParameters& parameters, std::istream* body,
                               std::ostream* reply)
{
    if (path != "pre-hydrations")
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    const auto target = FindQueryParameter(parameters, "path");
    // Only a missing "path" is refused; an empty value goes on to PreHydrate. Nothing is written
    // on success.
    if (target == parameters.end())
    {
        THROW_EXCEPTION(InvalidArgumentException("Missing required parameter: path"));
    }
    PreHydrate(target->second);
}

void RemoteCacheRest::GetStats(std::ostream* out) const
{
    // One question fetches the counters of both stores, so the two halves of the reply come from
    // the same answer.
    const RouterStats stats = AwaitAnswerWithin(answerLimit, QueryPriority, statsProvider,
                                                &RouterStatsProvider::GetRouterStats);
    Poco::JSON::Object document(false);
    document.set("objectStore", CountersOf(stats.objectStore));
    document.set("httpStore", CountersOf(stats.httpStore));
    document.stringify(*out, Indentation);
}

void RemoteCacheRest::GetPreHydrations(std::ostream* out) const
{
    RequireEnabled();
    // A filespace without roots is no error: the loop adds nothing and the reply holds an empty
    // array.
    const std::vector<PreHydrationEntryInfo> roots = fileSystemExtended->GetPreHydrationRoots();
    Poco::JSON::Array::Ptr list = new Poco::JSON::Array();
    for (const PreHydrationEntryInfo& root : roots)
    {
        Poco::JSON::Object::Ptr item = new Poco::JSON::Object(false);
        item->set("path", root.path);
        item->set("state", PreHydrationStateToString(root.state));
        item->set("id", root.fileId.ToString());
        list->add(item);
    }
    Poco::JSON::Object document(false);
    document.set("preHydrations", list);
    document.stringify(*out, Indentation);
}

void RemoteCacheRest::PreHydrate(const std::string& path)
{
    // Must stay ahead of the facade call: its exception is what keeps the pre-hydration from
    // starting when the cache is off.
    RequireEnabled();
    fileSystem->PreHydrate(path);
}

// Two failures can leave here: InvalidArgumentException when the actor answers no, and the
// time-out error when it does not answer within answerLimit. The actor is asked anew on each call,
// so a cache enabled later is accepted without registering the route again.
void RemoteCacheRest::RequireEnabled() const
{
    if (!AwaitAnswerWithin(answerLimit, QueryPriority, remoteCache, &RemoteCacheBase::IsEnabled))
    {
        THROW_EXCEPTION(InvalidArgumentException("Corvelle is not enabled and/or configured."));
    }
}
