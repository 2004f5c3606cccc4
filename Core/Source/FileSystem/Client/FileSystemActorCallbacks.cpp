// The callbacks that the file-system actor hands to components that do not know it: the
// data-stream reader and writer of the attribute machinery, and the access-mode switch.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileStore/FileStore/RequestOptions.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "FileSystem/Client/PathManager.h"
#include "FileSystem/Client/ReadOnly/FileSystemAccessModeHelper.h"
#include "Metadata/DataStream/DataStreamHandlersBuilder.h"
#include "Metadata/FileMetadata.h"

std::unique_ptr<DataStreamReaderBase>
FileSystemActor::BuildDataStreamReader(FilespaceVersion version)
{
    DataStreamHandlersBuilder::ReaderInterface reader;
    reader.ReadData = [this](const FileId& id, std::uint64_t offset, BasicMutableBuffer* buffer) {
        return ReadDataStream(id, offset, buffer);
    };
    reader.GetDataSize = [this](const FileId& id) { return GetDataStreamSize(id); };
    return DataStreamHandlersBuilder::BuildReader({version}, reader);
}

std::unique_ptr<DataStreamWriterBase>
FileSystemActor::BuildDataStreamWriter(FilespaceVersion version)
{
    DataStreamHandlersBuilder::WriterInterface writer;
    writer.GetFullPath = [this](const FileId& id) { return GetDataStreamPath(id); };
    writer.CreateDataStream = [this](const std::string& streamPath) {
        return CreateDataStream(streamPath);
    };
    writer.WriteData = [this](const FileId& id, const MemRange& data, std::uint64_t offset,
                              bool truncate) { WriteDataStream(id, data, offset, truncate); };
    writer.logger = &GetLogger();
    return DataStreamHandlersBuilder::BuildWriter({version}, writer);
}

std::unique_ptr<FileSystemAccessModeHelper>
FileSystemActor::BuildAccessModeHelper(FileSystemAccessMode mode)
{
    FileSystemAccessModeHelper::Interface interface;
    interface.enableBackendWrites = [this] { SetBackendWrites(true); };
    interface.disableBackendWrites = [this] { SetBackendWrites(false); };
    interface.synchronizeMetadata = [this] { SynchronizeMetadata(); };
    interface.logger = &GetLogger();
    return std::make_unique<FileSystemAccessModeHelper>(mode, std::move(interface));
}

SecureString FileSystemActor::GetDataKey(const LinkId& link) const
{
    return fileSystemHelper->GetAccessData(link).key;
}

std::uint64_t FileSystemActor::ReadDataStream(const FileId& id, std::uint64_t offset,
                                              BasicMutableBuffer* buffer)
{
    return GetFileData(id, buffer, offset, GetDataKey(id), FileStore::RequestOptions(0)).GetSize();
}

std::uint64_t FileSystemActor::GetDataStreamSize(const FileId& id)
{
    FileMetadata metadata{};
    // A stream the file store does not know leaves the record zero: size 0.
    GetFileMetadata(id, &metadata);
    return metadata.size;
}

std::string FileSystemActor::GetDataStreamPath(const FileId& id)
{
    // The writer is built before the path manager exists; the slot is read only now.
    if (!pathManager)
    {
        THROW_EXCEPTION(InvalidStateException());
    }
    return pathManager->GetEntryPath(id).string();
}

FsManager::EntryKey FileSystemActor::CreateDataStream(const std::string& streamPath)
{
    return DoCreateItem(FsEntry::Type::DataStream, streamPath, path());
}

void FileSystemActor::WriteDataStream(const FileId& id, const MemRange& data, std::uint64_t offset,
                                      bool truncate)
{
    const SecureString key = GetDataKey(id);
    if (truncate)
    {
        SetFileDataSize(id, 0, key);
    }
    PutFileData(id, data, offset, key, FileStore::RequestOptions(0));
}
