#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleIterator.h"
#include "Metadata/FileSystemManagerBase.h"
#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelper.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class FileAttributeKvHelperWrapperBase;
class FsCryptoContextBase;
class MetaStoreBase;
class NodeKvHelper;
class Profiler;
class TupleKeyStore;
class TupleWriteBatch;

// The file-system manager over the key/value helpers of a filespace version: lookups, listings,
// shares and deletions. Creation, moves and the keys that open an entry's name are the version's
// (V4::FileSystemManager, FileSystemManagerV6Plus). Every collaborator is borrowed and must
// outlive the manager.
class FileSystemManagerCommon : public FileSystemManagerBase
{
public:
    // snapshotId: the snapshot the "GetEntryInfo" reads address (-1 = the live file system).
    // attributeHelper may be null when no attributes are ever asked for; dirReader (owned from
    // here on) when no listing is ever asked for.
    FileSystemManagerCommon(TupleKeyStore& store, MetaStoreBase& procedures, NodeId nodeId,
                            std::int32_t snapshotId, FsCryptoContextBase* cryptoContext,
                            const NodeKvHelper* helpers,
                            const FileAttributeKvHelperWrapperBase* attributeHelper,
                            std::unique_ptr<DirReaderBase> dirReader);
    ~FileSystemManagerCommon() override;

    FileSystemManagerCommon(const FileSystemManagerCommon&) = delete;
    FileSystemManagerCommon& operator=(const FileSystemManagerCommon&) = delete;

    void Start(FileIdGeneratorBase* generator) override;
    void Stop() override;

    FsManager::EntryKey Create(const CreateEntryParams& params) override;
    // Throws FilespaceVersionException "This method should only be used with the latest
    // filespace version.".
    FsManager::EntryKey CreateFromTemplate(const FileMetadataTemplate& templateEntry,
                                           const LinkId& parentId) override;
    // Throws FilespaceVersionException as CreateFromTemplate does.
    std::vector<KeyValue> MakeEntryRecords(const CreateEntryParams& params,
                                           const SecureString& fwdKey,
                                           FsManager::EntryKey* created) override;
    void DeleteEntry(const LinkId& id, FsEntry::Type type) override;
    bool DeleteEntryUnlessShared(const LinkId& id, FsEntry::Type type) override;

    bool TryGetEntryInfo(const LinkId& id, const FsEntryHints& hints, FileId* parentId,
                         std::string* name) override;
    bool TryGetEntryInfoByName(const LinkId& parent, const std::string& name,
                               std::string* storedName, LinkId* linkId, FileId* fileId,
                               FsEntry::Type* type, std::vector<FsEntry::Attrib>* attributes,
                               NamedAttributeRecords* named = nullptr) override;
    bool TryGetLinkTarget(const LinkId& id, std::string* target) override;
    QueryDirResult QueryDir(const LinkId& directory) override;
    // Throw InvalidStateException when the manager was built without a directory reader.
    ReadDirResult ReadDirPartial(const FileId& directory, Tuple cursor,
                                 std::uint64_t maxEntries) override;
    DirListing ReadDir(const FileId& directory) override;

    bool GetSharedTo(const LinkId& id, std::vector<boost::uuids::uuid>* principals) override;
    void ShareGranted(const LinkId& id, const boost::uuids::uuid& principal) override;
    void ShareRevoked(const LinkId& id, const boost::uuids::uuid& principal,
                      bool noShareLeft) override;

    void UpdateShares(const std::vector<ShareAccess>& shares) override;
    ShareAccess::Access GetAccessData(const LinkId& id) override;
    Permissions GetPermissions(const LinkId& id) override;

    FileId GetParentId(const LinkId& id) override;
    bool HasAccessToParent(const LinkId& id) override;

    std::function<bool(const ConstTuple&)> GetNotificationFilter() const override;
    std::vector<std::unique_ptr<FsNotification>>
    GetNotifications(MetaStoreTransaction& updates, std::set<LinkId>* inFlightDeletions) override;
    // The notification of one forward-entry update, or null. Not const: describing a deleted or
    // rewritten entry opens keys through the crypto context, which caches them. A description
    // that fails is logged and the notification keeps the fields found before the failure.
    std::unique_ptr<FsNotification> GetPathNotificationData(const MetaStoreRemoteUpdate& update,
                                                            std::set<LinkId>* inFlightDeletions);

    // The version's creation step behind Create.
    virtual FsManager::EntryKey DoCreate(const CreateEntryParams& params) = 0;
    // The key that decrypts the entry's name (from version 6 its own key, which opens its link
    // target too; in version 4 its parent's).
    virtual SecureString GetNameCryptoKey(const LinkId& entry, const LinkId& parent,
                                          const FsEntryHints& hints) = 0;
    // The key that decrypts the entry's link target, found by id with empty hints.
    virtual SecureString GetEntryCryptoKey(const LinkId& entry, const LinkId& parent) = 0;
    // The forward record at `fwdKey` through the "GetEntryInfo" procedure, parsed into the
    // fields; with `attributes`, the entry's attributes too, or else with `named` the records of
    // the attributes it names. False, `named` untouched, when there is none.
    virtual bool ReadFwdEntry(const ConstTuple& fwdKey, const FwdEntryFields& fields,
                              std::vector<FsEntry::Attrib>* attributes,
                              NamedAttributeRecords* named = nullptr);
    // One forward record in clear: type, parent, file id and name, each output optional. Throws
    // CryptoException "HMAC mismatch." when the name does not hash to the key; the outputs
    // written before stay written.
    virtual void TryGetDecryptedEntryInfo(const ConstTuple& key, const ConstTuple& value,
                                          FsEntry::Type* type, FileId* parentId, FileId* entryId,
                                          std::string* name) = 0;

protected:
    // The link ids under which the node's entries keep their children (their forward records'
    // parent): up to version 10 the file id itself.
    virtual std::vector<LinkId> GetNodeLinkIds(const FileId& fileId);
    // Whether a put of a global metadata record that keeps its base pointer is silent: it is
    // below version 11, where the base pointer is part of the metadata record.
    virtual bool QuietOnSameBasePointer() const { return true; }

    // The last component of a path: what follows its last '/'.
    static std::string EntryNameOfPath(const std::string& path);
    // DoCreate, timed while profiling is on into the profiler named `prefix` followed by the
    // type's text ("File", "Dir", "Link", "DataStream").
    FsManager::EntryKey ProfiledCreate(const std::string& prefix, const CreateEntryParams& params);
    // The forward record of one entry in clear, as TryGetDecryptedEntryInfo gives it.
    void GetFsEntryInfo(const ConstTuple& key, const ConstTuple& value, FsEntry::Type* type,
                        FileId* parentId, FileId* fileId, std::string* name);
    // The name HMAC under the parent's forward key.
    MutableBuffer HashEntryName(const LinkId& parent, const std::string& name);
    // One end of a move: the path's last component under `parent`, the parent's forward key, the
    // name's HMAC, the forward key it gives and the name's IV.
    struct MoveEnd
    {
        std::string name;
        SecureString parentFwdKey;
        MutableBuffer hmac;
        Tuple key;
        std::string iv;
    };
    MoveEnd NameMoveEnd(const LinkId& parent, const std::string& path);
    // The value of the forward record `key`; InvalidKeyException when there is none.
    Tuple ReadFwdValue(const Tuple& key);
    // (2, parent, 40, HMAC of the name); the HMAC is left in `hmac`.
    Tuple MakeFwdKey(const LinkId& parent, const std::string& name, MutableBuffer& hmac);
    SecureString GetFwdKeyOf(const LinkId& id);
    // `encrypted` decrypted under (key, oldIv) and encrypted again under (key, newIv); empty
    // stays empty.
    MutableBuffer ReencryptField(const MemRange& encrypted, const SecureString& key,
                                 const std::string& oldIv, const std::string& newIv);
    // The entry's forward record (found through its backward record) into key and value. False
    // when the entry or its forward record is not found.
    bool ReadEntryRecord(const LinkId& id, Tuple* key, Tuple* value);
    // Adds the deletion of the entry's forward record (found through its backward record) and,
    // for a directory, of its children's forward records to the batch. Throws
    // InvalidKeyException "Invalid key." when the entry is not found.
    void AddEntryDeletion(TupleWriteBatch& batch, const LinkId& id, FsEntry::Type type);
    // Adds the deletion of every forward record under the directory to the batch.
    void AddChildrenDeletion(TupleWriteBatch& batch, const LinkId& directory);
    // Checks that `name` hashes to `hmac` under the directory key; throws CryptoException
    // "HMAC mismatch." when it does not.
    void CheckNameHmac(const std::string& name, const SecureString& directoryKey,
                       const MemRange& hmac);

    TupleKeyStore& GetStore() { return store; }
    FsCryptoContextBase& Crypto() { return *cryptoContext; }
    const NodeKvHelper& Helpers() const { return *helpers; }
    FileIdGeneratorBase& Generator();

private:
    DirReaderBase& Reader();
    // The notification of one remaining remote update, or null.
    std::unique_ptr<FsNotification> Classify(const MetaStoreRemoteUpdate& update,
                                             std::set<LinkId>* inFlightDeletions);
    // The first forward put and the forward delete of the same file id: a move. `moved` is
    // null when the pair only changes the shared flag; every field is null without a pair.
    struct MovePair
    {
        std::unique_ptr<FsNotification> moved;
        std::shared_ptr<MetaStoreRemoteUpdate> put;
        std::shared_ptr<MetaStoreRemoteUpdate> deleted;
    };
    MovePair FindMovePair(const MetaStoreTransaction& updates);
    bool IsSharedFlagChange(const ConstTuple& newValue, const ConstTuple& oldValue) const;
    // Removes the node's own records and its entries' children from the local store, in one
    // committed batch.
    void CleanUpDeletedNode(const FileId& fileId);
    void AddRangeDeletion(TupleWriteBatch& batch, const TupleRange& range);

    // The first backward record of the entry: its parent, name IV and encrypted name. False
    // when none.
    bool ReadBwdRecord(const LinkId& id, FileId* parentId, std::string* nameIv,
                       MutableBuffer* encryptedName);
    // The entry's forward key, found through its backward record and checked against the name
    // IV that record holds. False when the entry has no backward record; throws CryptoException
    // "HMAC mismatch." when the decrypted name does not lead back to it.
    // The parent and the name IV go to the outputs that are not null.
    bool FindFwdKey(const LinkId& id, Tuple* fwdKey, FileId* parentId = nullptr,
                    std::string* nameIv = nullptr);

    NodeId nodeId;
    std::int32_t snapshotId;
    TupleKeyStore& store;
    MetaStoreBase& procedures;
    std::unique_ptr<FileIdGeneratorBase> ownedGenerator;
    FileIdGeneratorBase* generator = nullptr;
    FsCryptoContextBase* cryptoContext;
    std::unique_ptr<DirReaderBase> dirReader;
    const NodeKvHelper* helpers;
    const FileAttributeKvHelperWrapperBase* attributeHelper;
    // The creation profilers by type byte, each looked up at its first measured creation.
    std::array<Profiler*, 5> createProfilers{};
    // Reads the numbers of statistics values (key stack 2 and later: every version built here).
    BasicTypesKvHelper basicTypes;
};
