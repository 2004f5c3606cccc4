/*
 * Puts one gate in front of an external-files interface that it does not own. Each public
 * operation goes through Authorized, which throws or yields the interface, so the forwarded call
 * on the same line cannot start for a refused caller. No result of a check is kept, and two
 * operations in a row prove the caller twice.
 */
#include "FileSystem/Client/Rest/Private/ExternalFilesEntryPoint.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/Interfaces/ExternalFiles.h"

#include <utility>

// The pointer is stored even when null; it is tested only when an operation runs, after the caller
// has been checked.
ExternalFilesEntryPoint::ExternalFilesEntryPoint(ExternalFiles* externalFiles, ActorRef userSession,
                                                 ActorRef telemetryClient)
    : authorizationContext{std::move(userSession), std::move(telemetryClient)}
    , externalFiles(externalFiles)
{}

ExternalFiles& ExternalFilesEntryPoint::Authorized(const AuthorizationParams& authorization) const
{
    // Must stay ahead of the null test: a caller without the proof gets the authorization refusal
    // and does not learn whether this filespace serves external files.
    CheckAuthorization(authorizationContext, authorization);
    // The route is registered for every filespace, also one whose client serves no external
    // files (the in-memory one): a refusal, not a null call.
    if (externalFiles == nullptr)
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    // A reference to an object owned elsewhere, so it must not be kept beyond the call it was
    // obtained for.
    return *externalFiles;
}

ExternalFileInfo
ExternalFilesEntryPoint::GetExternalFileInfo(const AuthorizationParams& authorization,
                                             const path& filePath) const
{
    return Authorized(authorization).GetExternalFileInfo(filePath);
}

FileHandle ExternalFilesEntryPoint::CreateSingleObjectFile(
    const AuthorizationParams& authorization, const path& filePath,
    const std::string& dataStoreName, const std::string& objectId,
    const std::optional<SingleObjectFileMetadata>& metadata) const
{
    return Authorized(authorization)
        .CreateSingleObjectFile(filePath, dataStoreName, objectId, metadata);
}

FileHandle ExternalFilesEntryPoint::CreateHttpFile(const AuthorizationParams& authorization,
                                                   const path& filePath,
                                                   const std::string& url) const
{
    return Authorized(authorization).CreateHttpFile(filePath, url, std::nullopt);
}

void ExternalFilesEntryPoint::UpdateHttpFileUrl(const AuthorizationParams& authorization,
                                                const path& filePath, const std::string& url) const
{
    Authorized(authorization).UpdateHttpFileUrl(filePath, url, std::nullopt);
}
