#pragma once

// The authorised door to the external-file operations for callers outside the actor system (the
// local REST API): every operation first proves that the caller is a filespace administrator and
// only then hands the request, unchanged, to the filespace's ExternalFiles interface. Nothing is
// recorded and no state is kept between calls.
//
// Every operation blocks the calling thread on the user session and then on the facade.
// REQUIRES: not called on a thread that runs actors.

#include "Actors/ActorRef.h"
#include "FileSystem/Auth/AuthorizationParams.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <boost/filesystem/path.hpp>

#include <optional>
#include <string>

class ExternalFiles;

class ExternalFilesEntryPoint
{
public:
    using path = boost::filesystem::path;

    // `externalFiles` is not owned and may be null (a filespace without external files): then
    // every operation that passes the check throws NotImplementedException.
    ExternalFilesEntryPoint(ExternalFiles* externalFiles, ActorRef userSession,
                            ActorRef telemetryClient);

    // Each runs CheckAuthorization and throws its refusal (WrongCredentialsException,
    // UnauthorizedException or the external query's failure) before the file system is called;
    // then returns what the ExternalFiles operation returns or throws.
    ExternalFileInfo GetExternalFileInfo(const AuthorizationParams& authorization,
                                         const path& filePath) const;
    FileHandle
    CreateSingleObjectFile(const AuthorizationParams& authorization, const path& filePath,
                           const std::string& dataStoreName, const std::string& objectId,
                           const std::optional<SingleObjectFileMetadata>& metadata) const;
    // The size is never passed: the file system asks the URL, whatever the caller knows.
    FileHandle CreateHttpFile(const AuthorizationParams& authorization, const path& filePath,
                              const std::string& url) const;
    void UpdateHttpFileUrl(const AuthorizationParams& authorization, const path& filePath,
                           const std::string& url) const;

private:
    // The interface once the caller is proven an administrator.
    ExternalFiles& Authorized(const AuthorizationParams& authorization) const;

    AuthorizationContext authorizationContext;
    ExternalFiles* externalFiles;
};
