#pragma once

// The route "fsEntry" of a linked filespace's local REST API: single entries of the filespace.
// GET on the route finds an entry by "path", by "parentId" with "fileName" and "id", or by "id"
// (optionally in a "snapshot"); GET "direct-link" answers the entry's direct link; POST "state"
// takes {"entries": [paths]} and answers the pin, dirty, remote-upload, virtual and external
// states of each path, in order. Every call goes through the facade, so it is timed and counted
// there, and waits for the file-system actor at most the facade's answer limit
// (BoundedFacadeReads): a read that gets no answer fails the request with the time-out error
// naming the actor. Other verbs and sub-paths answer 405; sub-paths are compared exactly.

#include "Actors/ActorRef.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"
#include "Rest/HttpHandler.h"

#include <boost/filesystem/path.hpp>

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class FileSystem;
class FileSystemExtended;
struct GetEntryHintParams;

class FsEntryRest : public HttpHandler
{
public:
    // The facade seen both ways, not owned; it must outlive the handler's registration. The
    // actor's reference is only held, so the actor outlives the handler.
    FsEntryRest(std::shared_ptr<ActorRefBase> fileSystemActor, FileSystem* fileSystem,
                FileSystemExtended* fileSystemExtended);

    // The paths of a state request body: the members of its "entries" array as text, in order.
    // Throws InvalidArgumentException "Missing entry path/s in the request body." for an empty
    // body or an empty array, the parser's error for a text that is not JSON, and the JSON
    // library's null-pointer error for a document without an "entries" array.
    static std::vector<boost::filesystem::path> ParseRequestBody(std::istream& body);

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;
    void HttpPost(const std::string& path, const HttpHeaders& headers,
                  const HttpParameters& parameters, std::istream* body,
                  std::ostream* reply) override;
    void HttpDelete(const std::string& path, const HttpHeaders& headers,
                    const HttpParameters& parameters, std::istream* body,
                    std::ostream* reply) override;

private:
    // What the entry object needs beyond the entry: its full path, and the parent-hint lookup.
    class PathLookup
    {
    public:
        explicit PathLookup(FileSystemExtended* fileSystemExtended);
        boost::filesystem::path GetFullPath(const FsEntry& entry) const;
        FsEntry GetEntryWithParentIdHint(const GetEntryHintParams& params) const;

    private:
        FileSystemExtended* fileSystemExtended;
    };

    void GetDirectLink(const HttpParameters& parameters, std::ostream& reply);
    FsEntry GetPathByParentId(const std::string& parentId, const HttpParameters& parameters);
    FsEntry GetEntryById(const std::string& id, const HttpParameters& parameters);
    void WriteEntry(const FsEntry& entry, std::ostream& reply) const;

    std::shared_ptr<ActorRefBase> fileSystemActor;
    FileSystem* fileSystem;
    FileSystemExtended* fileSystemExtended;
    PathLookup paths;
};
