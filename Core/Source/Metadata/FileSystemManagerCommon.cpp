/*
 * Carries out the metadata operations that managers share: an id or a name is turned into the key
 * of a forward record, and that record is then read, changed or deleted. Starting from an id, the
 * path runs through the backward record, the decrypted name and that name's HMAC to the forward
 * key; starting from a name, it begins at the HMAC. The HMAC also yields the IV for the name and
 * the link target, so these must change together. Writes gather in a batch that is committed last,
 * so an exception before the commit leaves the store unchanged. Start must come before whatever
 * needs the id generator.
 */
#include "Metadata/FileSystemManagerCommon.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Profile/Profiler.h"
#include "Common/Profile/ProfilerRegistry.h"
#include "Crypto/CryptoException.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/MetaStoreBase.h"
#include "Metadata/FileSystemStoredProcs.h"
#include "Metadata/FsCryptoContextBase.h"
#include "Metadata/KvHelpers/FileAttributeKvHelperWrapperBase.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/NameIv.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/VersionFileIdGenerator.h"

#include <chrono>
#include <cstring>
#include <utility>

namespace {

const Logger& FsManagerLogger()
{
    static const Logger logger("Metadata.FileSystemManager");
    return logger;
}

// The range is taken by value: the callers build it for this read alone, and the query moves it.
std::unique_ptr<TupleIterator> FsManagerRead(const TupleKeyStore& store, TupleRange range)
{
    return store.GetIterator(KeyRangeQuery::FromRange(std::move(range)));
}

// The sizes are compared first, so memcmp never reads past the shorter range. Two empty ranges are
// equal without calling memcmp, which must not be given null pointers even for zero bytes.
bool FsManagerSameBytes(const MemRange& left, const MemRange& right)
{
    return left.GetSize() == right.GetSize() &&
           (left.GetSize() == 0 ||
            std::memcmp(left.GetData(), right.GetData(), left.GetSize()) == 0);
}

// Becomes the tail of a profiler name: the prefix "FileSystemManager::Create" and a directory give
// "FileSystemManager::CreateDir".
const char* CreatedTypeText(FsEntry::Type type)
{
    switch (type)
    {
    case FsEntry::Type::File:
        return "File";
    case FsEntry::Type::Directory:
        return "Dir";
    case FsEntry::Type::Link:
        return "Link";
    case FsEntry::Type::DataStream:
        return "DataStream";
    }
    return "Unknown";
}

} // namespace

// Takes ownership of the directory reader alone. The store, procedures, crypto context and helpers
// are kept as references or plain pointers and must outlive the manager.
FileSystemManagerCommon::FileSystemManagerCommon(
    TupleKeyStore& store, MetaStoreBase& procedures, NodeId nodeId, std::int32_t snapshotId,
    FsCryptoContextBase* cryptoContext, const NodeKvHelper* helpers,
    const FileAttributeKvHelperWrapperBase* attributeHelper,
    std::unique_ptr<DirReaderBase> dirReader)
    : nodeId(nodeId)
    , snapshotId(snapshotId)
    , store(store)
    , procedures(procedures)
    , cryptoContext(cryptoContext)
    , dirReader(std::move(dirReader))
    , helpers(helpers)
    , attributeHelper(attributeHelper)
{}

FileSystemManagerCommon::~FileSystemManagerCommon() = default;

// Whichever generator is used, the rest of the class reaches it through the plain pointer;
// ownedGenerator is filled only when the default one was built here.
void FileSystemManagerCommon::Start(FileIdGeneratorBase* given)
{
    if (given == nullptr)
    {
        ownedGenerator = std::make_unique<VersionFileIdGenerator>(&store, nodeId, std::nullopt,
                                                                  std::vector<PreassignedFileId>());
        given = ownedGenerator.get();
    }
    generator = given;
    generator->Start();
}

// The generator is stopped through the plain pointer before the owned one is destroyed. Clearing
// the pointer makes a second Stop do nothing and makes Generator throw instead of returning a dead
// object.
void FileSystemManagerCommon::Stop()
{
    if (generator != nullptr)
    {
        generator->Stop();
        generator = nullptr;
    }
    ownedGenerator.reset();
}

FileIdGeneratorBase& FileSystemManagerCommon::Generator()
{
    if (generator == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("The file-system manager is not started."));
    }
    return *generator;
}

FsManager::EntryKey FileSystemManagerCommon::Create(const CreateEntryParams& params)
{
    return DoCreate(params);
}

// "/a/b.txt" gives "b.txt", a path without a slash comes back whole, and one ending in a slash
// gives an empty name.
std::string FileSystemManagerCommon::EntryNameOfPath(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Times DoCreate with one profiler for each entry type. A creation that throws is not counted,
// because the time is added after DoCreate returns.
FsManager::EntryKey FileSystemManagerCommon::ProfiledCreate(const std::string& prefix,
                                                            const CreateEntryParams& params)
{
    if (!IsProfilingEnabled())
    {
        return DoCreate(params);
    }
    // A reference to the cached slot, so that the assignment below fills the cache. The modulo
    // keeps the index inside the array whatever value the type holds.
    Profiler*& profiler =
        createProfilers[static_cast<std::size_t>(params.type) % createProfilers.size()];
    // The name is built and looked up on the first profiled creation of a type only; a different
    // prefix passed later for the same slot has no effect.
    if (profiler == nullptr)
    {
        profiler = ProfilerRegistry::Instance().GetProfiler(prefix + CreatedTypeText(params.type));
    }
    const auto start = std::chrono::steady_clock::now();
    FsManager::EntryKey created = DoCreate(params);
    profiler->Add(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count());
    return created;
}

// The default for managers that cannot do this: it throws whatever the arguments. A manager that
// supports templates has to override it.
FsManager::EntryKey FileSystemManagerCommon::CreateFromTemplate(const FileMetadataTemplate&,
                                                                const LinkId&)
{
    THROW_EXCEPTION(FilespaceVersionException(
        "This method should only be used with the latest filespace version."));
}

std::vector<KeyValue> FileSystemManagerCommon::MakeEntryRecords(const CreateEntryParams&,
                                                                const SecureString&,
                                                                FsManager::EntryKey*)
{
    THROW_EXCEPTION(FilespaceVersionException(
        "This method should only be used with the latest filespace version."));
}

void FileSystemManagerCommon::DeleteEntry(const LinkId& id, FsEntry::Type type)
{
    // One batch: a directory that lost its forward record but kept its children would leave
    // them unreachable, and children without their directory record are orphans.
    const auto batch = store.CreateWriteBatch();
    // Throws when the entry is not found, and the batch is then dropped without a commit.
    AddEntryDeletion(*batch, id, type);
    store.Commit(batch);
}

bool FileSystemManagerCommon::DeleteEntryUnlessShared(const LinkId& id, FsEntry::Type type)
{
    // The batch is made before the records are read: nothing else of this actor runs between
    // the read that finds the forward key and the commit that deletes it, as in DeleteEntry.
    const auto batch = store.CreateWriteBatch();
    Tuple key;
    Tuple value;
    // False from ReadEntryRecord has two meanings: no backward record, or a backward record whose
    // forward record is gone. AddEntryDeletion tells them apart: it throws for the first, and for
    // the second still deletes the key and a directory's children.
    if (id.IsRoot() || !ReadEntryRecord(id, &key, &value))
    {
        AddEntryDeletion(*batch, id, type);
        store.Commit(batch);
        return false;
    }
    // The batch is still empty here and is simply dropped.
    if (helpers->GetFwdHelper().IsShared(value))
    {
        return true;
    }
    // Uses the key that ReadEntryRecord has just found, which saves a second backward lookup and
    // name decryption.
    batch->Delete(key);
    if (type == FsEntry::Type::Directory)
    {
        AddChildrenDeletion(*batch, id);
    }
    store.Commit(batch);
    return false;
}

// Only fills the batch; the caller commits. The forward key is worked out from the backward
// record, so this succeeds even when the forward record itself no longer exists.
void FileSystemManagerCommon::AddEntryDeletion(TupleWriteBatch& batch, const LinkId& id,
                                               FsEntry::Type type)
{
    Tuple fwdKey;
    if (!FindFwdKey(id, &fwdKey))
    {
        THROW_EXCEPTION(InvalidKeyException(), id);
    }
    batch.Delete(fwdKey);
    if (type == FsEntry::Type::Directory)
    {
        AddChildrenDeletion(batch, id);
    }
}

// Covers one level. Forward keys begin with the direct parent's id, so entries inside a
// subdirectory lie in that subdirectory's own range and are not touched here.
void FileSystemManagerCommon::AddChildrenDeletion(TupleWriteBatch& batch, const LinkId& directory)
{
    AddRangeDeletion(batch, NodeKvHelper::FwdBase::MakeDirEntriesRange(directory));
}

// The key of the backward record holds the parent and the name's HMAC, from which the IV is made;
// the value holds the encrypted name. On false the outputs are left as they were. A null
// encryptedName skips the copy of the name.
bool FileSystemManagerCommon::ReadBwdRecord(const LinkId& id, FileId* parentId, std::string* nameIv,
                                            MutableBuffer* encryptedName)
{
    // One record: copied back whole rather than as an iterator over the range.
    const std::optional<KeyValue> record =
        store.GetFirstRecord(KeyRangeQuery::FromRange(NodeKvHelper::BwdBase::MakeBwdRange(id)));
    if (!record)
    {
        return false;
    }
    MutableBuffer nameKey;
    NodeKvHelper::BwdBase::ParseKey(record->key, parentId, nullptr, &nameKey);
    *nameIv = MakeNameIv(nameKey.GetMemRange());
    if (encryptedName != nullptr)
    {
        *encryptedName = NodeKvHelper::BwdBase::GetEncryptedName(record->value);
    }
    return true;
}

bool FileSystemManagerCommon::TryGetEntryInfo(const LinkId& id, const FsEntryHints& hints,
                                              FileId* parentId, std::string* name)
{
    FileId parent;
    std::string nameIv;
    MutableBuffer encryptedName;
    if (!ReadBwdRecord(id, &parent, &nameIv, &encryptedName))
    {
        return false;
    }
    // The key can depend on the entry and on its parent, so the backward record has to be read
    // first.
    const SecureString key = GetNameCryptoKey(id, parent, hints);
    // Decryption runs even if the caller wants just the parent, so its exceptions reach that
    // caller too. The outputs are written afterwards and stay untouched when it throws.
    std::string decrypted = cryptoContext->DecryptBlob(encryptedName.GetMemRange(), {key, nameIv});
    if (parentId != nullptr)
    {
        *parentId = parent;
    }
    if (name != nullptr)
    {
        *name = std::move(decrypted);
    }
    return true;
}

// Rebuilds the forward key from an id: backward record, decrypted name, HMAC under the parent's
// key, forward key. True means that the key was derived and verified, not that a forward record
// exists under it; callers that need the record must still read it.
bool FileSystemManagerCommon::FindFwdKey(const LinkId& id, Tuple* fwdKey, FileId* parentId,
                                         std::string* nameIvOut)
{
    FileId parent;
    std::string nameIv;
    MutableBuffer encryptedName;
    if (!ReadBwdRecord(id, &parent, &nameIv, &encryptedName))
    {
        return false;
    }
    const SecureString key = GetNameCryptoKey(id, parent, FsEntryHints());
    const std::string name = cryptoContext->DecryptBlob(encryptedName.GetMemRange(), {key, nameIv});
    // Starts empty, so MakeFwdKey fills it with the HMAC computed from the decrypted name. Its IV
    // can then be compared with the one taken from the backward record.
    MutableBuffer hmac;
    Tuple found = MakeFwdKey(parent, name, hmac);
    // Without a tag a wrong key decrypts to a wrong name, whose key would name no record: a
    // deletion or share change would then silently do nothing.
    if (MakeNameIv(hmac.GetMemRange()) != nameIv)
    {
        THROW_EXCEPTION(CryptoException("HMAC mismatch."), id);
    }
    *fwdKey = std::move(found);
    if (parentId != nullptr)
    {
        *parentId = parent;
    }
    // Handed out for fields encrypted under the same IV as the name, such as the link target in
    // TryGetLinkTarget.
    if (nameIvOut != nullptr)
    {
        *nameIvOut = std::move(nameIv);
    }
    return true;
}

namespace FileSystemManagerCommonLocal {
// Moves the names of the caller's read-ahead into the read's own and back when the scope ends,
// whether it returns or throws. Nothing when the caller asked for none.
class LentNames
{
public:
    LentNames(NamedAttributeRecords* owner, NamedAttributeRecords& borrower) noexcept
        : owner(owner)
        , borrower(borrower)
    {
        // A swap exchanges the contents without copying strings. While the loan lasts, the owner
        // holds whatever names the borrower had before.
        if (owner != nullptr)
        {
            borrower.names.swap(owner->names);
        }
    }
    // A copy would swap the names a second time when destroyed, and the caller would lose them.
    LentNames(const LentNames&) = delete;
    LentNames& operator=(const LentNames&) = delete;
    ~LentNames()
    {
        if (owner != nullptr)
        {
            owner->names.swap(borrower.names);
        }
    }

private:
    NamedAttributeRecords* const owner;
    NamedAttributeRecords& borrower;
};
} // namespace FileSystemManagerCommonLocal

// Works from name to record: the HMAC of the name under the parent's key forms the forward key
// directly, so no backward record is needed. Results are collected in locals and handed over after
// the name has been verified.
bool FileSystemManagerCommon::TryGetEntryInfoByName(const LinkId& parent, const std::string& name,
                                                    std::string* storedName, LinkId* linkId,
                                                    FileId* fileId, FsEntry::Type* type,
                                                    std::vector<FsEntry::Attrib>* attributes,
                                                    NamedAttributeRecords* named)
{
    // Kept in a local because the name check after decryption needs the same key again.
    const SecureString directoryKey = cryptoContext->GetFwdCryptoKey(parent);
    const MutableBuffer hmac = cryptoContext->ComputeNameHmac(name, directoryKey);
    const Tuple fwdKey = NodeKvHelper::FwdBase::MakeKey(parent, hmac.GetMemRange());

    MutableBuffer encryptedName;
    LinkId link;
    FileId file;
    std::uint8_t typeByte = 0;
    std::vector<FsEntry::Attrib> found;
    // The caller's names are lent to the read, not copied, and go back on every way out; the
    // records are written to the caller only once the entry is proven.
    NamedAttributeRecords namedFound;
    // Declared after namedFound and therefore destroyed before it, so the names return to the
    // caller while the borrower still exists.
    const FileSystemManagerCommonLocal::LentNames lent(named, namedFound);
    if (!ReadFwdEntry(
            fwdKey, FwdEntryFields(&encryptedName, &link, &file, &typeByte, nullptr, nullptr),
            attributes != nullptr ? &found : nullptr, named != nullptr ? &namedFound : nullptr))
    {
        return false;
    }
    // Needs the link id from the record, so the key cannot be fetched before the read.
    const SecureString key = GetNameCryptoKey(link, parent, FsEntryHints());
    std::string decrypted = cryptoContext->DecryptBlob(encryptedName.GetMemRange(),
                                                       {key, MakeNameIv(hmac.GetMemRange())});
    // The record was found by the HMAC of the asked name, so a name that decrypts to the same
    // bytes is proven already; only a different one (a wrong key, a damaged record) needs the
    // HMAC computed again to be refused.
    if (decrypted != name)
    {
        // Different bytes are not yet an error. If "readme" was asked for and "README" is stored,
        // the HMAC folds case, both hash alike, the check passes and storedName receives "README".
        CheckNameHmac(decrypted, directoryKey, hmac.GetMemRange());
    }

    if (storedName != nullptr)
    {
        *storedName = std::move(decrypted);
    }
    if (linkId != nullptr)
    {
        *linkId = link;
    }
    if (fileId != nullptr)
    {
        *fileId = file;
    }
    if (type != nullptr)
    {
        *type = static_cast<FsEntry::Type>(typeByte);
    }
    if (attributes != nullptr)
    {
        *attributes = std::move(found);
    }
    if (named != nullptr)
    {
        // The names are left out because the loan returns them by itself. If attributes were
        // requested as well, ReadFwdEntry ignored the named ones, and the caller receives
        // namedFound's initial records and flag.
        named->records = std::move(namedFound.records);
        named->read = namedFound.read;
    }
    return true;
}

// For callers where a mismatch must end the operation. QueryDir makes the same comparison itself,
// because there a bad entry is skipped and the listing goes on.
void FileSystemManagerCommon::CheckNameHmac(const std::string& name,
                                            const SecureString& directoryKey, const MemRange& hmac)
{
    const MutableBuffer computed = cryptoContext->ComputeNameHmac(name, directoryKey);
    if (!FsManagerSameBytes(computed.GetMemRange(), hmac))
    {
        THROW_EXCEPTION(CryptoException("HMAC mismatch."));
    }
}

bool FileSystemManagerCommon::TryGetLinkTarget(const LinkId& id, std::string* target)
{
    FileId parent;
    std::string nameIv;
    Tuple fwdKey;
    if (!FindFwdKey(id, &fwdKey, &parent, &nameIv))
    {
        return false;
    }
    const auto record = FsManagerRead(store, KvHelperSupport::MakeSingleKeyRange(fwdKey));
    // The backward record was found, but the forward record that holds the target is missing.
    if (!record->IsValid())
    {
        return false;
    }
    MutableBuffer encryptedTarget;
    // Null fields are outputs not wanted; just the encrypted target is taken from the value.
    helpers->GetFwdHelper().ParseValue(
        record->GetValue(),
        FwdEntryFields(nullptr, nullptr, nullptr, nullptr, &encryptedTarget, nullptr));
    // No stored bytes means that the entry has no target, which counts as success with an empty
    // string. Otherwise the target is decrypted with the entry's own key, not the name key, under
    // the IV of the name.
    if (encryptedTarget.GetSize() == 0)
    {
        target->clear();
        return true;
    }
    *target = cryptoContext->DecryptBlob(encryptedTarget.GetMemRange(),
                                         {GetEntryCryptoKey(id, parent), nameIv});
    return true;
}

QueryDirResult FileSystemManagerCommon::QueryDir(const LinkId& directory)
{
    PROFILE_FUNCTION();
    QueryDirResult result;
    const auto records =
        FsManagerRead(store, NodeKvHelper::FwdBase::MakeDirEntriesRange(directory));
    // Returns before the directory's key is requested, so listing an empty directory does not
    // depend on that key.
    if (!records->IsValid())
    {
        return result;
    }
    // Fetched once for the whole listing, as each row's HMAC is computed with it.
    const SecureString directoryKey = cryptoContext->GetFwdCryptoKey(directory);
    for (; records->IsValid(); records->MoveNext())
    {
        const ConstTuple key = records->GetKey();
        MutableBuffer hmac;
        NodeKvHelper::FwdBase::ParseKey(key, nullptr, &hmac);
        MutableBuffer encryptedName;
        QueryDirItem item;
        std::uint8_t type = 0;
        helpers->GetFwdHelper().ParseValue(
            records->GetValue(),
            FwdEntryFields(&encryptedName, &item.linkId, &item.fileId, &type, nullptr, nullptr));
        item.type = static_cast<FsEntry::Type>(type);
        // Fetched for each row, since the key may depend on that entry's link id.
        const SecureString nameKey = GetNameCryptoKey(item.linkId, directory, FsEntryHints());
        item.name = cryptoContext->DecryptBlob(encryptedName.GetMemRange(),
                                               {nameKey, MakeNameIv(hmac.GetMemRange())});
        // The rows come from a range, not from a lookup by name, so nothing has yet tied the
        // decrypted name to its key. An exception from decryption, unlike a mismatch here, ends
        // the whole listing.
        const MutableBuffer computed = cryptoContext->ComputeNameHmac(item.name, directoryKey);
        if (!FsManagerSameBytes(computed.GetMemRange(), hmac.GetMemRange()))
        {
            // Ids and the key only: the name is whatever a wrong key made of the bytes.
            FsManagerLogger().Log(LogLevel::Warning, "Skipping corrupt entry ", item.linkId,
                                  " in dir ", directory, ": its name does not match key ", key);
            continue;
        }
        result.push_back(std::move(item));
    }
    return result;
}

// A manager may be built without a reader; the lack shows up as an exception on the first
// directory read, not in the constructor.
DirReaderBase& FileSystemManagerCommon::Reader()
{
    if (!dirReader)
    {
        THROW_EXCEPTION(InvalidStateException("The file-system manager has no directory reader."));
    }
    return *dirReader;
}

ReadDirResult FileSystemManagerCommon::ReadDirPartial(const FileId& directory, Tuple cursor,
                                                      std::uint64_t maxEntries)
{
    return Reader().ReadDirPartial(directory, std::move(cursor), maxEntries);
}

DirListing FileSystemManagerCommon::ReadDir(const FileId& directory)
{
    return Reader().ReadDir(directory);
}

// One stored procedure call brings the forward value and, on request, the attribute rows with it.
// False means that no value came back, and then neither fields nor attributes are written.
bool FileSystemManagerCommon::ReadFwdEntry(const ConstTuple& fwdKey, const FwdEntryFields& fields,
                                           std::vector<FsEntry::Attrib>* attributes,
                                           NamedAttributeRecords* named)
{
    // A request for the full attributes wins: if both outputs are given, named is not filled.
    const bool withNamed = attributes == nullptr && named != nullptr;
    const MetaStoreProcResult result = procedures.InvokeProc(
        withNamed ? FileSystemStoredProcs::MakeGetEntryInfoParams(fwdKey, snapshotId, named->names)
                  : FileSystemStoredProcs::MakeGetEntryInfoParams(fwdKey, snapshotId,
                                                                  attributes != nullptr));
    const std::optional<ConstTuple> value = FileSystemStoredProcs::GetEntryInfoValue(result);
    if (!value)
    {
        return false;
    }
    helpers->GetFwdHelper().ParseValue(*value, fields);
    if (withNamed)
    {
        FileSystemStoredProcs::GetNamedAttributeRecords(result, named);
    }
    // The procedure may return the value without a row set, in which case the attributes stay
    // empty and no helper is needed.
    if (attributes != nullptr && !result.data.empty() && result.data.front().data)
    {
        if (attributeHelper == nullptr)
        {
            THROW_EXCEPTION(InvalidStateException("No attribute helper to read attributes with."));
        }
        // Taken from the value itself, because the caller's fields need not include the link id,
        // while parsing the attribute keys requires it.
        const LinkId link = helpers->GetFwdHelper().GetLinkId(*value);
        TupleBidirectionalIterator& rows = *result.data.front().data;
        for (rows.MoveFirst(); rows.IsValid(); rows.MoveNext())
        {
            FsEntryAttribute attribute;
            MutableBuffer content;
            attributeHelper->ParseAttributeKeyValue(rows.GetKey(), rows.GetValue(), link, attribute,
                                                    &content);
            attributes->push_back({attribute.name, content.GetMemRange()});
        }
    }
    return true;
}

// Decodes a forward record that the caller already holds, without reading the store. Null outputs
// are skipped, but the name is decrypted and checked regardless.
void FileSystemManagerCommon::GetFsEntryInfo(const ConstTuple& key, const ConstTuple& value,
                                             FsEntry::Type* type, FileId* parentId, FileId* fileId,
                                             std::string* name)
{
    FileId parent;
    MutableBuffer hmac;
    NodeKvHelper::FwdBase::ParseKey(key, &parent, &hmac);
    if (parentId != nullptr)
    {
        *parentId = parent;
    }
    MutableBuffer encryptedName;
    LinkId link;
    FileId file;
    std::uint8_t typeByte = 0;
    helpers->GetFwdHelper().ParseValue(
        value, FwdEntryFields(&encryptedName, &link, &file, &typeByte, nullptr, nullptr));
    if (fileId != nullptr)
    {
        *fileId = file;
    }
    if (type != nullptr)
    {
        *type = static_cast<FsEntry::Type>(typeByte);
    }
    const SecureString directoryKey = cryptoContext->GetFwdCryptoKey(parent);
    std::string decrypted = cryptoContext->DecryptBlob(
        encryptedName.GetMemRange(),
        {GetNameCryptoKey(link, parent, FsEntryHints()), MakeNameIv(hmac.GetMemRange())});
    if (name != nullptr)
    {
        *name = decrypted;
    }
    // Comes after the outputs are written: when it throws, they may already hold values, which the
    // caller must not use.
    CheckNameHmac(decrypted, directoryKey, hmac.GetMemRange());
}

// The HMAC depends on the parent's key as well as on the name, so an entry moved to another
// directory needs a new one even if its name stays the same.
MutableBuffer FileSystemManagerCommon::HashEntryName(const LinkId& parent, const std::string& name)
{
    return cryptoContext->ComputeNameHmac(name, cryptoContext->GetFwdCryptoKey(parent));
}

// Collects what one side of a move needs, in order of dependence: the last path component gives
// the name, name and parent key give the HMAC, and the HMAC gives both the record key and the IV.
FileSystemManagerCommon::MoveEnd FileSystemManagerCommon::NameMoveEnd(const LinkId& parent,
                                                                      const std::string& path)
{
    MoveEnd end;
    end.name = EntryNameOfPath(path);
    end.parentFwdKey = cryptoContext->GetFwdCryptoKey(parent);
    end.hmac = cryptoContext->ComputeNameHmac(end.name, end.parentFwdKey);
    end.key = NodeKvHelper::FwdBase::MakeKey(parent, end.hmac.GetMemRange());
    end.iv = MakeNameIv(end.hmac.GetMemRange());
    return end;
}

Tuple FileSystemManagerCommon::ReadFwdValue(const Tuple& key)
{
    const auto record =
        GetStore().GetIterator(KeyRangeQuery::FromRange(KvHelperSupport::MakeSingleKeyRange(key)));
    // Stops the operation with an exception instead of returning an empty value that could be
    // taken for a record.
    if (!record->IsValid())
    {
        THROW_EXCEPTION(InvalidKeyException());
    }
    // The result must outlive the iterator, which ends with this method, so the value goes into a
    // Tuple of its own.
    Tuple value;
    value.Assign(record->GetValue());
    return value;
}

Tuple FileSystemManagerCommon::MakeFwdKey(const LinkId& parent, const std::string& name,
                                          MutableBuffer& hmac)
{
    MutableBuffer computed = HashEntryName(parent, name);
    // The buffer works in both directions: a matching HMAC passed in is kept, while an empty or
    // outdated one is replaced. The key returned is thus built from the right HMAC in either case.
    if (!FsManagerSameBytes(computed.GetMemRange(), hmac.GetMemRange()))
    {
        hmac = std::move(computed);
    }
    return NodeKvHelper::FwdBase::MakeKey(parent, hmac.GetMemRange());
}

SecureString FileSystemManagerCommon::GetFwdKeyOf(const LinkId& id)
{
    return cryptoContext->GetFwdCryptoKey(id);
}

// Needed when a name changes: the IV follows from the name's HMAC, so bytes encrypted under the
// old IV could not be read with the new one. The key stays the same.
MutableBuffer FileSystemManagerCommon::ReencryptField(const MemRange& encrypted,
                                                      const SecureString& key,
                                                      const std::string& oldIv,
                                                      const std::string& newIv)
{
    // An empty field stands for an absent one, such as the target of an ordinary file, and must
    // stay empty instead of becoming an encrypted empty string.
    if (encrypted.GetSize() == 0)
    {
        return MutableBuffer();
    }
    const std::string plain = cryptoContext->DecryptBlob(encrypted, {key, oldIv});
    return std::move(cryptoContext->EncryptString(plain, {key, newIv}).ciphertext);
}

// Goes from the id to the forward key and then to the record. Both outputs are written on success
// only; false covers a missing backward record as well as a missing forward one.
bool FileSystemManagerCommon::ReadEntryRecord(const LinkId& id, Tuple* key, Tuple* value)
{
    Tuple fwdKey;
    if (!FindFwdKey(id, &fwdKey))
    {
        return false;
    }
    const auto record = FsManagerRead(store, KvHelperSupport::MakeSingleKeyRange(fwdKey));
    if (!record->IsValid())
    {
        return false;
    }
    value->Assign(record->GetValue());
    *key = std::move(fwdKey);
    return true;
}

bool FileSystemManagerCommon::GetSharedTo(const LinkId& id, std::vector<boost::uuids::uuid>*)
{
    if (id.IsRoot())
    {
        return false;
    }
    Tuple key;
    Tuple value;
    if (!ReadEntryRecord(id, &key, &value))
    {
        THROW_EXCEPTION(InvalidKeyException(), id);
    }
    return helpers->GetFwdHelper().IsShared(value);
}

void FileSystemManagerCommon::ShareGranted(const LinkId& id, const boost::uuids::uuid&)
{
    Tuple key;
    Tuple value;
    // The order matters: the root is ruled out before a read, and IsShared may look at the value
    // only after ReadEntryRecord has filled it. An entry already flagged causes no write.
    if (id.IsRoot() || !ReadEntryRecord(id, &key, &value) ||
        helpers->GetFwdHelper().IsShared(value))
    {
        return;
    }
    // Changes the flag inside the value just read and puts it back under the same key, so the
    // other fields keep their contents.
    helpers->GetFwdHelper().SetShared(value, true);
    const auto batch = store.CreateWriteBatch();
    batch->Put(key, value);
    store.Commit(batch);
}

void FileSystemManagerCommon::ShareRevoked(const LinkId& id, const boost::uuids::uuid&,
                                           bool noShareLeft)
{
    Tuple key;
    Tuple value;
    // With two shares, revoking the first comes with noShareLeft false and returns before reading;
    // revoking the second comes with true and clears the flag.
    if (id.IsRoot() || !noShareLeft || !ReadEntryRecord(id, &key, &value))
    {
        return;
    }
    helpers->GetFwdHelper().SetShared(value, false);
    const auto batch = store.CreateWriteBatch();
    batch->Put(key, value);
    store.Commit(batch);
}

void FileSystemManagerCommon::UpdateShares(const std::vector<ShareAccess>& shares)
{
    cryptoContext->UpdateShares(shares);
}

ShareAccess::Access FileSystemManagerCommon::GetAccessData(const LinkId& id)
{
    return cryptoContext->GetAccessData(id);
}

Permissions FileSystemManagerCommon::GetPermissions(const LinkId& id)
{
    return cryptoContext->GetPermissions(id);
}

// The parent id is part of the backward key, so no name is decrypted and no crypto key is needed.
FileId FileSystemManagerCommon::GetParentId(const LinkId& id)
{
    const auto records = FsManagerRead(store, NodeKvHelper::BwdBase::MakeBwdRange(id));
    if (!records->IsValid())
    {
        THROW_EXCEPTION(InvalidKeyException(), id);
    }
    return NodeKvHelper::BwdBase::GetParentId(records->GetKey());
}

bool FileSystemManagerCommon::HasAccessToParent(const LinkId& id)
{
    try
    {
        // An empty key counts as no access, just like an exception from either call.
        return !cryptoContext->GetFwdCryptoKey(GetParentId(id)).empty();
    }
    catch (const InternalErrorException& error)
    {
        // This handler stands before the broader one so that internal errors are logged at Error
        // level, while other standard exceptions, such as the one for a missing backward record,
        // go to Debug.
        FsManagerLogger().Log(LogLevel::Error, "InternalErrorException: ", error.what());
        return false;
    }
    catch (const std::exception& error)
    {
        FsManagerLogger().Log(LogLevel::Debug, error.what());
        return false;
    }
}
