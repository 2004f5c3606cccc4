/*
 * Gives new entries two separate ids, one for the link and one for the node, and supplies the
 * forward value and the link record that tie them together. Creation itself runs through the
 * base's ProfiledCreate.
 */
#include "Metadata/FileSystemManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Common/TupleWriteBatch.h"
#include "Metadata/FileIdGeneratorBase.h"
#include "Metadata/KvHelpers/NodeRefHelper.h"

FsManager::EntryKey FileSystemManager::Create(const CreateEntryParams& params)
{
    return ProfiledCreate("FileSystemManager::Create", params);
}

std::pair<LinkId, FileId> FileSystemManager::GenerateEntryIds(const CreateEntryParams& params)
{
    // With an id from the caller the generator is not touched at all.
    if (params.explicitId)
    {
        return {*params.explicitId, *params.explicitId};
    }
    // The parent and name go into the file id's request only; the link id is requested with the
    // empty key.
    const FileId fileId = Generator().GenerateFileId(::EntryKey{params.parentId, params.name});
    const LinkId linkId = Generator().GenerateFileId(::EntryKey::Empty());
    return {linkId, fileId};
}

Tuple FileSystemManager::MakeFwdValue(const FwdValueParams& params) const
{
    return Helpers().GetFwdHelper().MakeValue(params);
}

void FileSystemManager::AddCreationRecords(std::vector<KeyValue>& records,
                                           const FsManager::EntryKey& created)
{
    // In the entry's own batch: an entry without its link record cannot be found from its node.
    records.emplace_back(NodeKvHelper::NodeRefHelper::MakeKey(created.fileId, created.linkId),
                         NodeKvHelper::NodeRefHelper::MakeValue());
}
