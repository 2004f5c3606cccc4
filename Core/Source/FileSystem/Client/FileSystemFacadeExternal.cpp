/*
 * Hands requests for an entry's direct link, and for files backed by a data store object or a URL,
 * to the file system. Each method runs through RunPathOp, which gives its lambda the prepared
 * path. The external-file methods open without profiling or trace, and their rows name neither an
 * audit restriction nor an event.
 */
#include "Actors/CallActor.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/FileSystemFacadeInternal.h"

std::string FileSystemAspects::GetDirectLink(const path& entryPath, std::int32_t linkVersion)
{
    FACADE_OPERATION(FacadeOp::GetDirectLink, &entryPath);
    return RunPathOp(row, entryPath, [&](const path& prepared) {
        // Goes through AwaitSharedRead instead of CallActor. The row has no code, so this read is
        // not counted under one.
        return AwaitSharedRead(&FileSystemExtended::GetDirectLink, prepared, linkVersion);
    });
}

FileHandle
FileSystemAspects::CreateSingleObjectFile(const path& filePath, const std::string& dataStoreName,
                                          const std::string& objectId,
                                          const std::optional<SingleObjectFileMetadata>& metadata)
{
    FACADE_OPERATION_UNTRACED(FacadeOp::CreateSingleObjectFile);
    return RunPathOp(row, filePath, [&](const path& prepared) {
        // The store name, object id and optional metadata pass unchanged; only the path is
        // prepared.
        return CallActor(0, fileSystem, &ExternalFiles::CreateSingleObjectFile, prepared,
                         dataStoreName, objectId, metadata);
    });
}

ExternalFileInfo FileSystemAspects::GetExternalFileInfo(const path& filePath)
{
    FACADE_OPERATION_UNTRACED(FacadeOp::GetExternalFileInfo);
    return RunPathOp(row, filePath, [&](const path& prepared) {
        return CallActor(0, fileSystem, &ExternalFiles::GetExternalFileInfo, prepared);
    });
}

FileHandle FileSystemAspects::CreateHttpFile(const path& filePath, const std::string& url,
                                             const std::optional<std::uint64_t>& size)
{
    FACADE_OPERATION_UNTRACED(FacadeOp::CreateHttpFile);
    return RunPathOp(row, filePath, [&](const path& prepared) {
        // An absent size is passed on as absent, not replaced by 0.
        return CallActor(0, fileSystem, &ExternalFiles::CreateHttpFile, prepared, url, size);
    });
}

void FileSystemAspects::UpdateHttpFileUrl(const path& filePath, const std::string& url,
                                          const std::optional<std::uint64_t>& size)
{
    FACADE_OPERATION_UNTRACED(FacadeOp::UpdateHttpFileUrl);
    RunPathOp(row, filePath, [&](const path& prepared) {
        // Nothing comes back from the actor, so a failure shows only as an exception.
        CallActor(0, fileSystem, &ExternalFiles::UpdateHttpFileUrl, prepared, url, size);
    });
}
