#include "Metadata/CreationCommit.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Common/KeyPresentException.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/Common/TupleWriteBatch.h"

#include <utility>

void ThrowNameTaken(FsEntry::Type holder)
{
    if (holder == FsEntry::Type::Directory)
    {
        THROW_EXCEPTION(DirExistsException());
    }
    THROW_EXCEPTION(FileExistsException());
}

std::optional<FsEntry::Type> TypeOfName(FileSystemManagerBase& manager, const LinkId& parent,
                                        const std::string& name)
{
    FsEntry::Type type{};
    if (!manager.TryGetEntryInfoByName(parent, name, nullptr, nullptr, nullptr, &type, nullptr))
    {
        return std::nullopt;
    }
    return type;
}

void CommitCreation(TupleKeyStore& store, std::shared_ptr<TupleWriteBatch> batch,
                    const std::function<std::optional<FsEntry::Type>()>& typeOfTaken)
{
    bool taken = false;
    try
    {
        store.Commit(std::move(batch));
    }
    catch (const KeyPresentException&)
    {
        // Told below, outside the handler: which exception needs a read of the record.
        taken = true;
    }
    if (taken)
    {
        ThrowNameTaken(typeOfTaken().value_or(FsEntry::Type::File));
    }
}
