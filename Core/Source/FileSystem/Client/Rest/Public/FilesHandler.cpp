#include "FileSystem/Client/Rest/Public/FilesHandler.h"

#include "Actors/BoundedExternalQuery.h"
#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "Rest/Utils.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>

const char* const FilesResourceName = "files";
const char* const FilesPathParameter = "path";

FilesHandler::FilesHandler(ActorRef fileSystem)
    : fileSystem(std::move(fileSystem))
{}

void FilesHandler::HttpGet(const std::string&, const HttpParameters& parameters, std::istream*,
                           std::ostream* reply)
{
    if (CurrentFilespaceContext().GetFilespaceVersion() < FilespaceVersion::V4)
    {
        THROW_EXCEPTION(HttpErrorException(
            405, "API is only supported on Zeltorane Filespace format 2.0 and above."));
    }
    const std::string filePath = GetParameterValue(parameters, FilesPathParameter, false);
    if (filePath.empty())
    {
        THROW_EXCEPTION(HttpErrorException(400, "'path' parameter not found, or empty."));
    }
    if (parameters.size() != 1)
    {
        THROW_EXCEPTION(HttpErrorException(400, ""));
    }
    const auto [entry, state] = GetRemoteUploadStatus(filePath);

    Poco::JSON::Object file;
    file.set("id", entry.fileId.ToString());
    file.set("path", filePath);
    file.set("remoteUpload", RemoteUploadStateToString(static_cast<std::uint8_t>(state)));
    Poco::JSON::Array files;
    files.add(file);
    Poco::JSON::Object document;
    document.set("files", files);
    document.stringify(*reply, 4);
}

std::pair<FsEntry, FsEntryState::RemoteData>
FilesHandler::GetRemoteUploadStatus(const std::string& path)
{
    try
    {
        FsEntry entry = AwaitAnswerWithin(BoundaryAnswerLimit, 0, fileSystem, &FileSystem::GetEntry,
                                          FileSystem::path(path), GetFlags::Type{1});
        if (entry.type == FsEntry::Type::Directory)
        {
            THROW_EXCEPTION(HttpErrorException(405, ""));
        }
        const FsEntryState::RemoteData state =
            AwaitAnswerWithin(BoundaryAnswerLimit, 0, fileSystem,
                              &FileSystemExtended::GetRemoteUploadState, FileSystem::path(path));
        return {std::move(entry), state};
    }
    catch (const InvalidPathException&)
    {
        THROW_EXCEPTION(HttpErrorException(404, ""));
    }
}
