#pragma once

#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "KeyStore/Common/KeyValue.h"
#include "MetaStore/Common/MetaStoreRemoteUpdate.h"
#include "Metadata/DirReaderBase.h"
#include "Metadata/FileAttributeRecords.h"
#include "Metadata/FsEntryHints.h"
#include "Metadata/FsManagerEntryKey.h"
#include "Metadata/FsNotification.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class FileIdGeneratorBase;
struct FileMetadataTemplate;
class TupleWriteBatch;

// What a new entry is made of: its type, where it goes, its link target and, when the id is
// decided elsewhere, that id (serving as both its link id and its file id).
struct CreateEntryParams
{
    // Given the entry's batch and the new entry's ids just before that batch is committed, so
    // that records which must never exist without the entry (or the entry without them) go in
    // the same commit. May suspend the calling fiber; an exception from it fails the creation
    // with nothing written. Managers of filespace versions below 6 never call it: after their
    // Create the caller knows it was not called.
    using AddToBatch =
        std::function<void(const std::shared_ptr<TupleWriteBatch>&, const FsManager::EntryKey&)>;

    FsEntry::Type type = FsEntry::Type::File;
    LinkId parentId;
    std::string name;
    std::optional<std::string> linkTarget;
    std::optional<FileId> explicitId;
    AddToBatch addToBatch;
    // The creation fails, with DirExistsException when a directory has the name and
    // FileExistsException otherwise, when the name is taken in the parent as the entry is
    // committed. Only for managers whose RefusesTakenNames is true; others ignore it.
    bool refuseTakenName = false;
};

// One entry of a directory as QueryDir lists it, the name decrypted.
struct QueryDirItem
{
    std::string name;
    LinkId linkId;
    FileId fileId;
    FsEntry::Type type = FsEntry::Type::File;
};

using QueryDirResult = std::vector<QueryDirItem>;

// The layer through which the file-system actor creates, finds, lists, moves, shares and deletes
// directory entries in the metadata store. Names and keys are stored only encrypted under the
// parent's keys; every lookup by name is checked against the name's HMAC. Used on the fiber of
// the file-system actor that owns it, one call at a time; no locks, no state between calls.
//
// Ids: up to filespace version 10 an entry's link id and file id are one id. From version 11 an
// entry's forward and backward records and a directory's children are keyed by its link id;
// operations taking a LinkId want that id. Lookups that find nothing answer false or nothing;
// errors of the store and of the crypto context pass through.
class FileSystemManagerBase
{
public:
    struct MoveEntryParams
    {
        LinkId srcParentId;
        LinkId dstParentId;
        // Informational: the move reads the id and type from the stored record.
        LinkId entryId;
        FsEntry::Type entryType = FsEntry::Type::File;
        // The entry at the destination name that the move replaces; nil when there is none.
        LinkId replacedId;
        FsEntry::Type replacedType = FsEntry::Type::File;
        // Paths; only the last component is the name.
        std::string srcName;
        std::string dstName;
    };

    virtual ~FileSystemManagerBase() = default;

    // Attaches the id generator (not owned; it must outlive the manager), or builds the default
    // one over the store when `generator` is null, and starts it. REQUIRES: called once, first.
    virtual void Start(FileIdGeneratorBase* generator) = 0;
    // Stops the generator and releases the default one. Nothing may be called afterwards.
    virtual void Stop() = 0;

    // Creates the entry in one batch (forward record and, from version 11, its link record; a
    // directory's child range is registered as held locally). The parent's keys must be known to
    // the crypto context.
    virtual FsManager::EntryKey Create(const CreateEntryParams& params) = 0;
    // Whether Create honours CreateEntryParams::refuseTakenName.
    virtual bool RefusesTakenNames() const { return false; }
    // Creates an entry with the template's id and keys under the parent. Throws
    // FilespaceVersionException on filespaces that cannot.
    virtual FsManager::EntryKey CreateFromTemplate(const FileMetadataTemplate& templateEntry,
                                                   const LinkId& parentId) = 0;
    // The records Create writes for a new file or symbolic link, with `fwdKey` as its key instead
    // of a fresh one, not written: for a caller that puts them in a batch of its own beside
    // other records. An entry given the key of another file opens that file's data. The ids are
    // generated as Create generates them and come back in the result's entry key. Throws
    // InvalidArgumentException for a directory and FilespaceVersionException on filespaces that
    // cannot.
    virtual std::vector<KeyValue> MakeEntryRecords(const CreateEntryParams& params,
                                                   const SecureString& fwdKey,
                                                   FsManager::EntryKey* created) = 0;
    // Moves or renames the entry in one batch, replacing params.replacedId when set. The source
    // is read and decrypted before anything is written: a failed move changes nothing. Throws
    // InvalidKeyException "Invalid key." when the source has no forward record. REQUIRES: the
    // destination does not lie inside a moved directory's subtree (the caller checks).
    virtual void MoveEntry(const MoveEntryParams& params) = 0;
    // Deletes the entry's forward record and, for a directory, its children's forward records,
    // in one batch. Throws InvalidKeyException "Invalid key." when the entry is not found.
    virtual void DeleteEntry(const LinkId& id, FsEntry::Type type) = 0;
    // GetSharedTo and DeleteEntry with the entry's records found once: a shared entry (its
    // forward record says so) is left as it is and true comes back, for its grants to go before
    // it is deleted; any other entry is deleted as DeleteEntry deletes it (an entry whose
    // forward record is gone is looked for again, as DeleteEntry looks) and false comes back.
    // Throws InvalidKeyException "Invalid key." when the entry is not found.
    virtual bool DeleteEntryUnlessShared(const LinkId& id, FsEntry::Type type) = 0;

    // The entry's parent and decrypted name from its backward record. False when it has none.
    virtual bool TryGetEntryInfo(const LinkId& id, const FsEntryHints& hints, FileId* parentId,
                                 std::string* name) = 0;
    // The entry named `name` (compared as the name HMAC compares: letter case folded) under
    // `parent`: its stored name, ids, type and, when `attributes` is given, its attributes; when
    // `named` is given, the records of the attributes it names, read in the same store call.
    // Outputs may be null. False, with no output written, when there is none. Throws
    // CryptoException "HMAC mismatch." when the stored name does not hash to its key.
    virtual bool TryGetEntryInfoByName(const LinkId& parent, const std::string& name,
                                       std::string* storedName, LinkId* linkId, FileId* fileId,
                                       FsEntry::Type* type,
                                       std::vector<FsEntry::Attrib>* attributes,
                                       NamedAttributeRecords* named = nullptr) = 0;
    // The decrypted target of a symbolic link (empty for an entry without one). False when the
    // entry or its forward record is not found.
    virtual bool TryGetLinkTarget(const LinkId& id, std::string* target) = 0;
    // Every entry of the directory in name-HMAC order. An entry whose name does not hash back to
    // its key is left out as corrupt (logged by id and key, never by name).
    virtual QueryDirResult QueryDir(const LinkId& directory) = 0;

    // The directory reader's page and whole listing (see DirReaderBase).
    virtual ReadDirResult ReadDirPartial(const FileId& directory, Tuple cursor,
                                         std::uint64_t maxEntries) = 0;
    virtual DirListing ReadDir(const FileId& directory) = 0;

    // The root answers false without a read; otherwise whether the entry is shared (the output
    // is left as it is: records keep only the flag). Throws InvalidKeyException "Invalid key."
    // when the entry cannot be found.
    virtual bool GetSharedTo(const LinkId& id, std::vector<boost::uuids::uuid>* principals) = 0;
    // Sets the entry's shared flag; nothing for the root, a missing entry or a set flag.
    virtual void ShareGranted(const LinkId& id, const boost::uuids::uuid& principal) = 0;
    // Clears the flag when no share is left; nothing for the root or a missing entry.
    virtual void ShareRevoked(const LinkId& id, const boost::uuids::uuid& principal,
                              bool noShareLeft) = 0;

    // The crypto context's.
    virtual void UpdateShares(const std::vector<ShareAccess>& shares) = 0;
    virtual ShareAccess::Access GetAccessData(const LinkId& id) = 0;

    // The parent id in the entry's backward record. Throws InvalidKeyException "Invalid key."
    // when there is none.
    virtual FileId GetParentId(const LinkId& id) = 0;
    // Whether the parent's forward key is to be had; false on any error.
    virtual bool HasAccessToParent(const LinkId& id) = 0;

    // True for the keys of records that can give notifications: forward entries, attributes,
    // global metadata and statistics. Bound to the manager: it must not outlive it.
    virtual std::function<bool(const ConstTuple&)> GetNotificationFilter() const = 0;
    // The notifications of remote updates, in their order; the put and the delete that make up a
    // move are taken out of `updates` and give one path-moved notification first. A node whose
    // global metadata is deleted loses its local records (committed before the notification is
    // given). `inFlightDeletions` holds the link ids of directories deleted by updates not yet
    // turned into notifications: deletions of their children give nothing, and a directory's
    // own deletion takes its id out. Throws InvalidArgumentException for a malformed update: no
    // notification of the call is given and `updates` stays whole (clean-ups of nodes deleted
    // earlier in the list stay done).
    virtual std::vector<std::unique_ptr<FsNotification>>
    GetNotifications(MetaStoreTransaction& updates, std::set<LinkId>* inFlightDeletions) = 0;

    // GetAccessData's permissions, with its failures; a manager that can read them without
    // copying the keys does.
    virtual Permissions GetPermissions(const LinkId& id) { return GetAccessData(id).permissions; }
};
