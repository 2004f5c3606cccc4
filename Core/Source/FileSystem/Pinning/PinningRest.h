#pragma once

// The route "pin" of a linked filespace's local REST API. GET without "path" lists the pinned
// roots (with their pin states when "includePinState" is given, with the roots this user cannot
// reach when "includeNonAccessible" is given); GET with "path" tells whether the path is pinned
// and, with "pinnedPages", how many of its pages the local block cache holds pinned; PUT and
// DELETE with "path" pin and unpin it. Everything comes from query parameters, whose names ignore
// case; flags count by presence, whatever their value. The handler keeps nothing between
// requests and writes nothing before every value of its answer is known.

#include "Actors/ActorRef.h"
#include "Actors/BoundedExternalQuery.h"
#include "Rest/HttpHandler.h"

class FileSystem;
class FileSystemExtended;

class PinningRest : public HttpHandler
{
public:
    // The facade's two interfaces are borrowed: the filespace client keeps them alive while the
    // route is registered. `cache` serves BlockStore::CacheControl.
    // A question to `cache` (the pinned pages of a path) that gets no answer within
    // `answerLimit` fails with the time-out error naming the actor. The facade's reads of a GET
    // are bounded by the facade's own answer limit (BoundedFacadeReads); pinning and unpinning
    // wait as long as they take, since a time-out would report as failed a change that then
    // happens.
    PinningRest(FileSystem* fileSystem, FileSystemExtended* fileSystemExtended, ActorRef cache,
                std::chrono::milliseconds answerLimit = BoundaryAnswerLimit);
    ~PinningRest() override = default;

    // The texts that stand for a root this client cannot read.
    static constexpr const char* InaccessiblePath = "<Inaccessible>";
    static constexpr const char* UnknownState = "Unknown";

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
    void ListPinnedRoots(const HttpParameters& parameters, std::ostream* reply);
    void ReportPath(const std::string& entryPath, const HttpParameters& parameters,
                    std::ostream* reply);

    FileSystem* fileSystem;
    FileSystemExtended* fileSystemExtended;
    ActorRef cache;
    const std::chrono::milliseconds answerLimit;
};
