#pragma once

#include "Metadata/FileSystemManagerCommon.h"

#include <optional>
#include <utility>

struct EntryKeyPair;

// The file-system manager of filespaces whose forward records carry an encrypted name and
// per-entry keys (versions 6 and later): creation, moves and renames, and an entry's records in
// clear. Every element of a forward record is encrypted under the record's name IV (the first 8
// bytes of the name HMAC and 4 zero bytes), without GCM tag: that is the stored form other
// clients read. The name HMAC is the only check that a decryption used the right key.
class FileSystemManagerV6Plus : public FileSystemManagerCommon
{
public:
    using FileSystemManagerCommon::FileSystemManagerCommon;

    FsManager::EntryKey CreateFromTemplate(const FileMetadataTemplate& templateEntry,
                                           const LinkId& parentId) override;
    std::vector<KeyValue> MakeEntryRecords(const CreateEntryParams& params,
                                           const SecureString& fwdKey,
                                           FsManager::EntryKey* created) override;
    void MoveEntry(const MoveEntryParams& params) override;

    FsManager::EntryKey DoCreate(const CreateEntryParams& params) override;
    // True: a batch whose store can check the name makes that check part of the commit, with no
    // look-up before it; otherwise the name is looked up before the batch is filled.
    bool RefusesTakenNames() const override { return true; }
    // The entry's backward key.
    SecureString GetNameCryptoKey(const LinkId& entry, const LinkId& parent,
                                  const FsEntryHints& hints) override;
    SecureString GetEntryCryptoKey(const LinkId& entry, const LinkId& parent) override;
    void TryGetDecryptedEntryInfo(const ConstTuple& key, const ConstTuple& value,
                                  FsEntry::Type* type, FileId* parentId, FileId* entryId,
                                  std::string* name) override;

    // The new entry's (link id, file id).
    virtual std::pair<LinkId, FileId> GenerateEntryIds(const CreateEntryParams& params) = 0;
    // The type of the entry whose forward record is at `fwdKey`; nothing when there is none.
    std::optional<FsEntry::Type> NameTakenBy(const ConstTuple& fwdKey);
    // The forward value in the version's layout.
    virtual Tuple MakeFwdValue(const FwdValueParams& params) const = 0;

protected:
    // Adds what the version keeps beside a new entry's forward record to the creation's records.
    virtual void AddCreationRecords(std::vector<KeyValue>& records,
                                    const FsManager::EntryKey& created);

private:
    FsManager::EntryKey CreateEntry(const CreateEntryParams& params, const EntryKeyPair& keys);
    // The new entry's records, its forward record first; its ids come back in `created`.
    std::vector<KeyValue> BuildEntryRecords(const CreateEntryParams& params,
                                            const EntryKeyPair& keys, FsManager::EntryKey& created);
};
