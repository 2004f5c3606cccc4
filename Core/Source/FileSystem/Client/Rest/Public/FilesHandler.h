#pragma once

// The resource "files" of the public v1 route of a filespace: whether one file's data still has
// to be uploaded by another client. Asks the "FileSystem" actor directly; each call blocks the
// REST thread until answered.

#include "Actors/ActorRef.h"
#include "Common/FileSystem/FsEntry.h"
#include "Common/FileSystem/FsEntryState.h"
#include "Rest/HttpHandler.h"

#include <iosfwd>
#include <string>
#include <utility>

// The name of the served resource and of its one parameter.
extern const char* const FilesResourceName;
extern const char* const FilesPathParameter;

class FilesHandler
{
public:
    explicit FilesHandler(ActorRef fileSystem);

    // Writes {"files": [{"id", "path", "remoteUpload"}]} for the single parameter "path". Throws
    // HttpErrorException 405 "API is only supported on Zeltorane Filespace format 2.0 and
    // above." below filespace version 4 (before the parameters are looked at), 400 "'path'
    // parameter not found, or empty." without a path, 400 with an empty message when the
    // request carries any other parameter, and what GetRemoteUploadStatus throws. `path` and
    // `body` are not read.
    void HttpGet(const std::string& path, const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply);

    // The entry of the file and its upload state. Throws HttpErrorException 405 (empty message)
    // for a directory and 404 (empty message) for an invalid path; other failures of the actor
    // pass unchanged.
    std::pair<FsEntry, FsEntryState::RemoteData> GetRemoteUploadStatus(const std::string& path);

private:
    ActorRef fileSystem;
};
