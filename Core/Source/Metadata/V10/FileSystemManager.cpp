/*
 * Gives each entry a single id that serves as both link id and file id, in GenerateEntryIds, and
 * writes forward values with that one id in MakeFwdValue.
 */
#include "Metadata/V10/FileSystemManager.h"

#include "Metadata/FileIdGeneratorBase.h"

namespace V10 {

FsManager::EntryKey FileSystemManager::Create(const CreateEntryParams& params)
{
    return ProfiledCreate("V10::FileSystemManager::Create", params);
}

std::pair<LinkId, FileId> FileSystemManager::GenerateEntryIds(const CreateEntryParams& params)
{
    // An id given by the caller wins and the generator is not asked; without one, the parent id
    // and the name go to the generator.
    const FileId id = params.explicitId
                          ? *params.explicitId
                          : Generator().GenerateFileId(::EntryKey{params.parentId, params.name});
    return {id, id};
}

Tuple FileSystemManager::MakeFwdValue(const ::FwdValueParams& params) const
{
    // One id serves as both: the layout stores the file id only.
    return Helpers().GetFwdHelper().MakeValue(V10::FwdValueParams(
        params.encryptedName, params.entryId, params.type, params.cryptoKey, params.bwdCryptoKey,
        params.bwdChainKey, params.linkTarget, params.shared));
}

} // namespace V10
