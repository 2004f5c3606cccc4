/*
 * Defines FileStoreActor's read, write, delete, resize, update-time, flush and metadata look-up
 * calls so that each one ignores its arguments and leaves by an exception. No buffer or output is
 * filled on the way, so a caller must be ready for the throw and has no result to inspect.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileStore/FileStore/FileStoreActor.h"

// The data operations not served yet: each throws NotImplementedException "This operation is
// not implemented." until its body lands.
namespace FileStore {

MemRange FileStoreActor::Get(const INodeId&, BasicMutableBuffer*, std::uint64_t,
                             const SecureString&, const RequestOptions&)
{
    THROW_EXCEPTION(NotImplementedException());
}

FileStoreBase::PutOutcome FileStoreActor::Put(const INodeId&, MemRange, std::uint64_t,
                                              const SecureString&, const RequestOptions&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileStoreActor::Delete(const FileId&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileStoreActor::SetEndOfFile(const INodeId&, std::uint64_t, const SecureString&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileStoreActor::SetUpdateTime(const INodeId&, std::uint64_t, const SecureString&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileStoreActor::FlushAll()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileStoreActor::Flush(const VecINodeIds&)
{
    THROW_EXCEPTION(NotImplementedException());
}

// A false return would read as "no metadata"; the throw keeps that answer apart from an operation
// that is not served, and the FileMetadata output stays untouched.
bool FileStoreActor::GetFileMetadata(const INodeId&, FileMetadata*)
{
    THROW_EXCEPTION(NotImplementedException());
}

} // namespace FileStore
