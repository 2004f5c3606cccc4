/*
 * Decides whether an external file may be created, keeps index records of single-object files, and
 * reads or replaces the base pointer in a file's layout. Index changes go through the key store,
 * pointer work through the layout manager. The pointer methods share one pattern: fetch the layout
 * afresh, demand the expected kind of pointer, and throw if the file carries another. Validation,
 * registration and its undoing are separate calls, and none of them checks that another has run,
 * so their order is up to the caller.
 */
#include "FileSystem/Client/ExternalFiles/ExternalFileSystemHelper.h"

#include "Audit/Utils/AuditDirAccess.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/ClockUtils.h"
#include "FileSystem/Auth/Permissions.h"
#include "FileSystem/Client/ExternalFiles/ExternalFilesExceptions.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "Metadata/ExternalFiles/ExternalFilesUtils.h"
#include "Metadata/ExternalFiles/SingleObjectFileRecord.h"
#include "Metadata/FileLayoutManagerBase.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"

#include <memory>
#include <utility>
#include <variant>

namespace ExternalFileSystemHelperLocal {

// Every record of the layout: the snapshot id of all ones reads the live data without a limit.
constexpr std::int32_t AllRecords = -1;

// The group the client writes its single-object index records under.
constexpr std::uint64_t ClientIndexGroup = 0;

constexpr const char* NotSingleObjectFile = "File is not a single-object external file";
constexpr const char* NotHttpLinkFile = "File is not an HTTP link file";

// Gives a reference into `info`, not a copy, so `info` must stay alive for as long as the result
// is used; the callers keep it in a named local for this reason.
template <typename Pointer>
const Pointer& ExtractPointer(const LayoutInfo& info, const char* text)
{
    const Pointer* pointer = std::get_if<Pointer>(&info.basePointer);
    // get_if answers null for another alternative, which lets the mismatch surface as a
    // FileSystemException with the caller's text instead of std::bad_variant_access.
    if (pointer == nullptr)
    {
        THROW_EXCEPTION(FileSystemException(text));
    }
    return *pointer;
}

} // namespace ExternalFileSystemHelperLocal

ExternalFileSystemHelper::ExternalFileSystemHelper(const FileLayoutManagerBase* layoutManager,
                                                   TupleKeyStore* keyStore,
                                                   const FileSystemHelper* fileSystemHelper)
    : layoutManager(layoutManager)
    , fileSystemHelper(fileSystemHelper)
    , indexWriter{keyStore}
{}

// Each check reports by throwing, so a later one runs only after the earlier ones have passed, and
// a plain return means that all of them did.
void ExternalFileSystemHelper::ValidateCreation(Config::OptionalBoolean externalFilesEnabled,
                                                const boost::filesystem::path& filePath) const
{
    ExternalFilesUtils::ValidateExternalFilesSupported();
    ExternalFilesUtils::ValidateExternalFilesEnabled(externalFilesEnabled);
    CheckAuditDirAccess(AuditRestrictType::Create, true, filePath);
    fileSystemHelper->ExternalFilesLimitReachedCheck();
    fileSystemHelper->CheckCompatibleFilename(filePath);
    fileSystemHelper->CheckPermissionsByPath(filePath, Permissions{Permissions::Write});
}

void ExternalFileSystemHelper::RegisterExternalFile(const FileId& id) const
{
    AddSingleObjectFileRecord(*indexWriter.keyStore, id,
                              ExternalFileSystemHelperLocal::ClientIndexGroup);
}

void ExternalFileSystemHelper::UnregisterExternalFile(const FileId& id) const
{
    namespace Kv = ExternalFilesKvHelper::SingleObjectFiles;
    const std::shared_ptr<TupleWriteBatch> batch = indexWriter.keyStore->CreateWriteBatch();
    // The key has to be built from the same group that RegisterExternalFile passes; with another
    // group the delete would name a different key and leave the record in place. The batch only
    // collects the deletion until Commit.
    batch->Delete(Kv::MakeKey(ExternalFileSystemHelperLocal::ClientIndexGroup, id));
    indexWriter.keyStore->Commit(batch);
}

ObjectLayout::SingleObjectPointer
ExternalFileSystemHelper::GetSingleObjectPointer(const FileId& id) const
{
    using namespace ExternalFileSystemHelperLocal;
    const LayoutInfo info = layoutManager->GetLayoutInfo(id, AllRecords);
    // Returned by value: the pointer is copied out before `info` is destroyed at the end of the
    // method.
    return ExtractPointer<ObjectLayout::SingleObjectPointer>(info, NotSingleObjectFile);
}

void ExternalFileSystemHelper::ValidateHttpFile(const FileId& id) const
{
    using namespace ExternalFileSystemHelperLocal;
    const LayoutInfo info = layoutManager->GetLayoutInfo(id, AllRecords);
    ExtractPointer<ObjectLayout::HttpPointer>(info, NotHttpLinkFile);
}

void ExternalFileSystemHelper::UpdateHttpFileLayout(const FileId& id,
                                                    const std::string& encryptedUrl,
                                                    std::uint64_t size) const
{
    using namespace ExternalFileSystemHelperLocal;
    const LayoutInfo info = layoutManager->GetLayoutInfo(id, AllRecords);
    // A copy of the whole pointer, so that whatever else it holds besides the URL is written back
    // as it was read.
    ObjectLayout::HttpPointer pointer =
        ExtractPointer<ObjectLayout::HttpPointer>(info, NotHttpLinkFile);
    // Compared before anything is changed. With a recorded size of 1000 and a new one of 1200 the
    // exception reports 1200 as the new size and 1000 as the file's, and the old URL stays in the
    // layout.
    if (size != info.externalMetadata.size)
    {
        THROW_EXCEPTION(HttpLinkFileSizeMismatchException(size, info.externalMetadata.size));
    }
    pointer.encryptedUrl = encryptedUrl;
    // The metadata goes back exactly as it was read, so replacing the URL changes neither the
    // recorded size nor the times.
    layoutManager->WriteLayoutBasePointer(id, ObjectLayout::BasePointer(std::move(pointer)),
                                          info.externalMetadata);
}

FileMetadata MakeExternalFileMetadata(std::uint64_t size)
{
    // Read once for both fields: two readings could differ and make a new file look updated after
    // its creation.
    const auto now = static_cast<std::uint64_t>(NowNanoseconds());
    FileMetadata metadata;
    metadata.size = size;
    metadata.creationTime = now;
    metadata.updateTime = now;
    metadata.tieringData.lastAccessDay = 1;
    return metadata;
}
