#pragma once

#include "Metadata/FileSystemConflictsBase.h"

#include <string>

class TupleKeyStore;

namespace V4 {

// The file-system conflict strategy of filespace version 4: every decision is the base's; this
// reads one forward record (name and entry key under the parent's key with the name IV, link
// target under the entry's key) with the check that it belongs under its name, and writes our
// entry again under its name followed by "_conflicted", the name, the wrapped key and the target
// encrypted anew for the new name's IV.
class FileSystemConflicts : public FileSystemConflictsBase
{
public:
    // All borrowed. store, when given, is the file-system actor's view of the metadata store,
    // through which the renaming reads whether the new name is already taken (see
    // ChooseConflictedName).
    FileSystemConflicts(FsCryptoContextBase* cryptoContext, const NodeKvHelper* helpers,
                        const TupleKeyStore* store = nullptr);
    ~FileSystemConflicts() override;

    // Parent, entry id (as both ids), type, name, then, once the name is proven, the entry's key,
    // the link target (empty when none) and the shared flag. Throws CryptoException "HMAC
    // mismatch." when the name does not hash to the key's HMAC, before the key and the target
    // are written; the key chain's errors when the parent's key cannot be had.
    void ParsePathKeyValue(const ConstTuple& key, const ConstTuple& value, FileId* parentId,
                           FsManager::EntryKey* entry, std::string* name,
                           std::string* linkTarget) const override;
    // The entry keeps its id, type, key, link target and shared flag under the new name.
    KeyValue MakeConflictedEntry(const ConstTuple& key, const ConstTuple& value) const override;

private:
    const TupleKeyStore* store;
};

} // namespace V4
