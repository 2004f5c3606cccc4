// The copies of conflicts' losing sides: what a node wrote under a whole-file write lock it lost
// is kept beside the file as "<name>_conflicted", a file with objects of its own.

#include "Actors/Actor.h"
#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Profile/ProfileScope.h"
#include "DevSupport/DebugPointManager.h"
#include "FileStore/FileStore/FileStoreBase.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/PathManager.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "Metadata/FileNodeManagerBase.h"
#include "Metadata/FileSystemConflictsBase.h"
#include "Metadata/FileSystemManagerBase.h"
#include "Metadata/FsCryptoContext.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/LayoutKvHelperBase.h"
#include "Metadata/VersionFileIdGenerator.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace FileSystemActorConflictedCopiesLocal {

// The bytes copied per read and write.
constexpr std::size_t CopyChunk = 1024 * 1024;
// The first pass after a copy is taken on: the source's record commits with the resolution,
// after the file store has had the answer.
constexpr std::int64_t FirstPassMs = 200;

std::optional<Tuple> ReadRecord(const TupleKeyStore& store, const Tuple& key)
{
    const std::unique_ptr<TupleIterator> record =
        store.GetIterator(KeyRangeQuery(KvHelperSupport::MakeSingleKeyRange(key)));
    if (!record->IsValid())
    {
        return std::nullopt;
    }
    return Tuple::Concat(record->GetValue(), MemRange());
}

} // namespace FileSystemActorConflictedCopiesLocal

TransactionUpdates FileSystemActor::MakeConflictedCopy(const FileId& original, const Tuple& record)
{
    PROFILE_FUNCTION();
    if (!fileSystemManager->TryGetEntryInfo(FirstEntryLink(original), FsEntryHints(), nullptr,
                                            nullptr))
    {
        return {};
    }
    // Both ids up front: a pass after a kill finds the copy's node and entry under them.
    PendingConflictedCopies::Copy pending;
    pending.original = original;
    pending.source = fileIdGenerator->GenerateFileId(::EntryKey::Empty());
    pending.copy = fileIdGenerator->GenerateFileId(::EntryKey::Empty());
    // Remembered before the source's record can commit: a source that nothing remembers would
    // hold the losing objects for good.
    pendingCopies->Add(pending);
    if (GetLogger().IsEnabled(LogLevel::Info))
    {
        GetLogger().Log(LogLevel::Info, "Keeping the losing side of a conflict on ", original,
                        " under ", pending.source, " until it is copied to the file ", pending.copy,
                        " beside it");
    }
    ScheduleConflictedCopies(FileSystemActorConflictedCopiesLocal::FirstPassMs);
    return {KeyValueUpdate{KeyStoreOperation::Put,
                           layoutKvHelper->MakeRootPointerKey(pending.source), record, Version()}};
}

void FileSystemActor::ScheduleConflictedCopies(std::int64_t delayMs)
{
    const ActorRef self = GetSelf().lock();
    SendDelayed(delayMs, self,
                MakeCallQuery(DataPriority, self, &FileSystemSelf::CarryOnConflictedCopies));
}

void FileSystemActor::CarryOnConflictedCopies()
{
    PROFILE_FUNCTION();
    // One pass at a time: two would copy the same bytes twice and race to name the copy.
    if (copyingConflicted)
    {
        copyAgain = true;
        return;
    }
    copyingConflicted = true;
    const ScopedAction passEnded([this] { copyingConflicted = false; });
    bool retry = false;
    do
    {
        copyAgain = false;
        const std::vector<PendingConflictedCopies::Copy> pending = pendingCopies->All();
        for (const PendingConflictedCopies::Copy& copy : pending)
        {
            bool done = false;
            try
            {
                done = CarryOnConflictedCopy(copy, resumedCopies.contains(copy.source));
                if (done)
                {
                    pendingCopies->Remove(copy.source);
                    copyAttempts.erase(copy.source);
                    resumedCopies.erase(copy.source);
                }
            }
            catch (...)
            {
                done = false;
                GetLogger().Log(
                    LogLevel::Warning, "Copying the losing side of a conflict on ", copy.original,
                    " to ", copy.copy, " failed: ",
                    ExceptionToString(std::current_exception(), "", ExceptionDetails::Brief));
            }
            if (!done && ++copyAttempts[copy.source] < ConflictedCopyAttempts)
            {
                retry = true;
            }
        }
    } while (copyAgain);
    if (retry)
    {
        ScheduleConflictedCopies(ConflictedCopyRetryMs);
    }
}

bool FileSystemActor::CarryOnConflictedCopy(const PendingConflictedCopies::Copy& pending,
                                            bool resumed)
{
    using namespace FileSystemActorConflictedCopiesLocal;
    const Tuple sourceKey = layoutKvHelper->MakeRootPointerKey(pending.source);
    const std::optional<Tuple> sourceRecord = ReadRecord(*this, sourceKey);
    const LinkId copyLink(pending.copy);
    const bool named =
        fileSystemManager->TryGetEntryInfo(copyLink, FsEntryHints(), nullptr, nullptr);
    if (!sourceRecord)
    {
        // Named and no source: only the drop of the pending copy was left. Neither, on a copy
        // remembered by an earlier run: its resolution never committed, and the conflict was
        // settled again. Neither within this run: the resolution has not committed yet.
        return named || resumed;
    }
    const LinkId originalLink = FirstEntryLink(pending.original);
    FileId parentId;
    std::string name;
    const bool originalNamed =
        fileSystemManager->TryGetEntryInfo(originalLink, FsEntryHints(), &parentId, &name);
    if (!named && !originalNamed)
    {
        // Deleted meanwhile: without its entry there is no key to read the losing side with, nor
        // a directory to keep it in, and its data goes as the delete meant.
        GetLogger().Log(LogLevel::Warning, "The file ", pending.original,
                        " went before the losing side of its conflict was copied: it is left to "
                        "collection");
        // What an earlier pass copied went into a file that no entry will ever name: deleted
        // with the source, or its records and objects would be kept for good.
        DeleteFileData(pending.copy);
    }
    else if (!named)
    {
        const SecureString key = GetDataKey(originalLink);
        FileMetadata source;
        if (!GetFileStoreMetadata(pending.source, &source))
        {
            return false;
        }
        FileMetadata copied;
        if (!GetFileStoreMetadata(pending.copy, &copied))
        {
            AwaitCall(DataPriority, fileStore, &FileStore::FileNodeManagerBase::Create,
                      pending.copy);
        }
        // Written from the start every time: a pass cut short left some of it, and writing it
        // again over the copy's own objects doubles nothing.
        MutableBuffer buffer(CopyChunk);
        for (std::uint64_t offset = 0; offset < source.size;)
        {
            const MemRange read =
                GetFileData(pending.source, &buffer, offset, key, FileStore::RequestOptions(0));
            if (read.GetSize() == 0)
            {
                break;
            }
            PutFileData(pending.copy, read, offset, key, FileStore::RequestOptions(0));
            offset += read.GetSize();
            DEBUG_POINT("ConflictedCopy.AfterChunk");
        }
        SetFileDataSize(pending.copy, source.size, key);
        AwaitCall(DataPriority, fileStore, &FileStore::FileStoreBase::SetUpdateTime, pending.copy,
                  source.updateTime, key);
        // The copy's blocks are in its own objects before anything lets go of the source's.
        const std::vector<FileId> copyIds{pending.copy};
        FlushMetadataAndFiles(&copyIds);

        FsEntry::Type type = FsEntry::Type::File;
        fileSystemManager->TryGetEntryInfoByName(parentId, name, nullptr, nullptr, nullptr, &type,
                                                 nullptr);
        CreateEntryParams params;
        params.type = type == FsEntry::Type::Directory ? FsEntry::Type::File : type;
        params.parentId = parentId;
        params.explicitId = pending.copy;
        // Named as a clash of two new entries names ours: one rule for every conflicted name.
        params.name =
            FileSystemConflictsBase::ChooseConflictedName(*cryptoContext, this, parentId, name,
                                                          cryptoContext->GetFwdCryptoKey(parentId))
                .name;
        const std::shared_ptr<TupleWriteBatch> entry = CreateWriteBatch();
        for (const KeyValue& made : fileSystemManager->MakeEntryRecords(params, key, nullptr))
        {
            entry->Put(made.key, made.value);
        }
        Commit(entry);
        ExecuteSafe([paths = pathManager.get()] { paths->InvalidatePathCache(); });
        if (GetLogger().IsEnabled(LogLevel::Info))
        {
            GetLogger().Log(LogLevel::Info, "Kept the losing side of a conflict on ",
                            pending.original, " as the file ", pending.copy, " (", params.name,
                            ") beside it");
        }
        DEBUG_POINT("ConflictedCopy.AfterEntry");
    }
    // Only now is the losing root marked, under the original's id as the conflict would have
    // marked it: the source's own id names no layout the collection may weigh it against.
    const std::shared_ptr<TupleWriteBatch> release = CreateWriteBatch();
    release->Delete(sourceKey);
    if (const std::optional<ObjectLayout::Pointer> losing =
            layoutKvHelper->ParseRootPointerValue(*sourceRecord))
    {
        release->Put(layoutKvHelper->MakeObjectRecordKey(pending.original, *losing),
                     layoutKvHelper->MakeObjectRecordValue(*losing));
    }
    Commit(release);
    AwaitCall(DataPriority, fileStore, &FileStore::FileNodeManagerBase::InvalidateCache,
              VecINodeIds{pending.source});
    return true;
}
