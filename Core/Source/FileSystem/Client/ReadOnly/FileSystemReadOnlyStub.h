#pragma once

// The read-only forms of the file-system actor.
//
// FileSystemReadOnlyStub refuses every operation of the FileSystem interface that creates,
// writes, truncates, moves or deletes entries, changes or removes extended attributes, flushes,
// pins or unpins, or starts a synchronisation with the hub, before anything else happens: no
// state changes, nothing is logged. Every other operation, of FileSystem and of all the other
// interfaces, is the FileSystemActor one. It is not served on its own.
//
// FileSystemReadOnlyActor is what serves a read-only filespace: the stub, with Open narrowed to
// a plain read and SyncFolder to the refresh from the hub.

#include "FileSystem/Client/FileSystemActor.h"

#include <memory>

class FileSystemReadOnlyStub : public FileSystemActor
{
public:
    using FileSystemActor::FileSystemActor;

    // Throws FileReadOnlyException "The file is read-only.".
    [[noreturn]] static void RaiseReadOnlyError();

    // ----- FileSystem: each refused with RaiseReadOnlyError, whatever its arguments -----
    FileHandle Create(const path& filePath, const LockingOptions& locking) override;
    void Write(const FileContext& context, MemRange data, std::uint64_t offset) override;
    FileHandle CreateLink(const path& targetPath, const path& linkPath) override;
    void SetEndOfFile(const path& filePath, std::uint64_t size) override;
    void SetEndOfFileById(const FileContext& context, std::uint64_t size) override;
    DeleteOutcome Delete(const path& entryPath) override;
    void ValidateDelete(const path& entryPath, const FileId& id) override;
    MoveOutcome Move(const path& sourcePath, const path& destinationPath, bool overwrite) override;
    FileHandle CreateDir(const path& dirPath) override;
    DeleteOutcome DeleteDir(const path& dirPath) override;
    SetAttrResult SetAttribute(const path& entryPath, const SetAttrParams& params,
                               MemRange value) override;
    void ValidateRemoveAttribute(const path& entryPath) override;
    RemoveAttrOutcome RemoveAttribute(const path& entryPath, const std::string& name) override;
    void FlushAll() override;
    void Flush(const FileHandle& handle) override;
    PinningOutcome Pin(const path& entryPath) override;
    PinningOutcome Unpin(const path& entryPath) override;
    void SyncAll() override;
    void Sync(const std::vector<FileId>& ids) override;

    // The key-store flush of the metadata managers is not the FileSystem operation above.
    using FileSystemActor::Flush;
};

class FileSystemReadOnlyActor : public FileSystemReadOnlyStub
{
public:
    // Builds the FileSystemActor part from the same arguments, then logs "Instantiating
    // FileSystemReadOnlyActor" at info level.
    FileSystemReadOnlyActor(const FileSystemContext& context, const FileSystemParams& params,
                            const ShareAccessList& shares,
                            const Config::SettingList& initialSettings);

    // Read access (DesiredAccess::Read) without createIfMissing: FileSystemActor::Open. Anything
    // else: FileReadOnlyException "The file is read-only.".
    FileHandle Open(const path& filePath, DesiredAccess::Type access, const LockingOptions& locking,
                    bool createIfMissing) override;
    // Direction 1 (refresh from the hub): FileSystemActor::SyncFolder. Any other direction:
    // FileReadOnlyException "The file is read-only.".
    void SyncFolder(const FileId& folderId, SyncDirection direction) override;
};

// The live file-system actor of the context's access mode: FileSystemActor for ReadWrite,
// FileSystemReadOnlyActor for ReadOnly and ForceReadOnly. Throws AssertionFailedException
// "DefaultFileSystemActorBuilder shouldn't hit this code" for any other mode (nothing produces
// ForceReadWrite). The snapshot-mode actors are chosen before this is asked.
std::unique_ptr<FileSystemActor> MakeLiveFileSystemActor(const FileSystemContext& context,
                                                         const FileSystemParams& params,
                                                         const ShareAccessList& shares,
                                                         const Config::SettingList& settings);
