#pragma once

#include "Metadata/FileSystemManagerCommon.h"

namespace V4 {

// The directory-entry manager of filespace version 4. An entry is one forward record (2, parent,
// 40, name HMAC under the parent's key) whose value holds the name and the entry's own 32-byte key,
// both encrypted under the parent's key with the name IV (the first 8 bytes of the HMAC and 4 zero
// bytes, no GCM tag), and a link's target encrypted under the entry's key with the same IV. One
// key chain serves everything: the key that opens an entry's name is its parent's, and the key of
// an entry is both its forward and its backward key. The backward record comes from the store's
// path index. Deletion, lookups, listings, shares and notifications are the common manager's.
//
// Every collaborator is borrowed, as FileSystemManagerCommon's. Runs on the file-system actor's
// fiber, one call at a time; no locks.
class FileSystemManager : public FileSystemManagerCommon
{
public:
    using FileSystemManagerCommon::FileSystemManagerCommon;

    // DoCreate, timed by type while profiling is on ("V4::FileSystemManager::Create" and the
    // type's text).
    FsManager::EntryKey Create(const CreateEntryParams& params) override;
    // One batch: the replaced entry's deletion (its forward record and, for a directory, its
    // children's) when params.replacedId names another entry, the old forward record's deletion
    // when the key changes, and the new record with the name, the wrapped key and the link target
    // encrypted for the new name; id, type and shared flag stay. Everything is read and checked
    // before the batch is built, so a failed move changes nothing. Throws InvalidKeyException
    // "Invalid key." when the source name has no record or the replaced entry is not found, and
    // CryptoException "HMAC mismatch." when the source record's name does not hash to its key.
    void MoveEntry(const MoveEntryParams& params) override;

    // The entry's forward record (and, for a directory, the range of its children, held locally
    // from the start) in one batch; the id is params.explicitId when given, else the generator's;
    // the key is fresh. The result has the id in both id fields.
    // With params.refuseTakenName, a taken name is refused in the batch's own commit where the
    // store can check it, and looked up before the batch is filled where it cannot.
    FsManager::EntryKey DoCreate(const CreateEntryParams& params) override;
    bool RefusesTakenNames() const override { return true; }
    // The parent's key: names are encrypted under it. The hints are not needed.
    SecureString GetNameCryptoKey(const LinkId& entry, const LinkId& parent,
                                  const FsEntryHints& hints) override;
    // The entry's own key, which opens its link target.
    SecureString GetEntryCryptoKey(const LinkId& entry, const LinkId& parent) override;
    // Throws CryptoException "HMAC mismatch." after the outputs are written when the decrypted
    // name does not hash to the key's HMAC.
    void TryGetDecryptedEntryInfo(const ConstTuple& key, const ConstTuple& value,
                                  FsEntry::Type* type, FileId* parentId, FileId* entryId,
                                  std::string* name) override;
};

} // namespace V4
