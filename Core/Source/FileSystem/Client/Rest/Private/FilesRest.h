#pragma once

// The route "files" of a linked filespace's local REST API. GET lists the entries below the
// directory named by the sub-path, breadth first and as many levels deep as "depth" asks (a
// negative depth: the whole subtree), each entry under its full path, filtered by "types" and
// reduced to the keys of "fields". PUT with "flush" as the first query parameter flushes the
// file named by the sub-path. The handler asks the "FileSystem" actor directly, so its calls are
// neither counted nor timed by the facade; each call blocks the REST thread until answered.

#include "Actors/ActorRef.h"
#include "Common/FileSystem/FsEntry.h"
#include "Rest/HttpHandler.h"

#include <vector>

class FilesRest : public HttpHandler
{
public:
    explicit FilesRest(ActorRef fileSystem);

    // Appends the children of `entry` whose type is listed in `types` (every child when `types`
    // is empty) to `output`, each named `entry.name` + "/" + its name. Nothing for an entry that
    // is not a directory. A directory that cannot be read is logged at debug level and skipped;
    // the children appended before the failure stay.
    static void EnlistSubDirs(const ActorRef& fileSystem, const FsEntry& entry,
                              const std::vector<FsEntry::Type>& types,
                              std::vector<FsEntry>& output);

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;
    void HttpPut(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    ActorRef fileSystem;
};
