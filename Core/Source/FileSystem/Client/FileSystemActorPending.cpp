/*
 * Each body consists of a throw alone: the parameters are unnamed because nothing reads them, and
 * no member of the actor is touched, so a refused call leaves no state to undo.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Locking/FileLockingRecords.h"

// The file-system operations that the actor does not serve yet: each answers
// NotImplementedException "This operation is not implemented.", as an interface the actor does
// not serve would.

FsEntryState::RemoteData FileSystemActor::GetRemoteUploadState(const path&)
{
    // Control never reaches the end of the function, so no return value is needed, and a caller
    // cannot take a default RemoteData for a real answer.
    THROW_EXCEPTION(NotImplementedException());
}

std::string FileSystemActor::GetDirectLink(const path&, std::int32_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

bool FileSystemActor::IsExternalFile(const path&, std::uint32_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

FileHandle FileSystemActor::CreateSingleObjectFile(const path&, const std::string&,
                                                   const std::string&,
                                                   const std::optional<SingleObjectFileMetadata>&)
{
    THROW_EXCEPTION(NotImplementedException());
}

ExternalFileInfo FileSystemActor::GetExternalFileInfo(const path&)
{
    THROW_EXCEPTION(NotImplementedException());
}

FileHandle FileSystemActor::CreateHttpFile(const path&, const std::string&,
                                           const std::optional<std::uint64_t>&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemActor::UpdateHttpFileUrl(const path&, const std::string&,
                                        const std::optional<std::uint64_t>&)
{
    // This one returns void, so an empty body would look like a successful update to the caller;
    // the exception is what tells it that the URL was not changed.
    THROW_EXCEPTION(NotImplementedException());
}
