/*
 * Builds FsEntry records for the children of one directory along two separate paths. The paged
 * path calls the metadata store actor, turns each row into an entry through ParseEntry and the
 * Fill methods, and then asks the file system about the rows that came without metadata. The whole
 * path takes the children from the raw manager and asks the file system about each one, keeping a
 * child even when its name or key cannot be had. Name decryption is left to the derived reader,
 * and no state is kept between calls.
 */
#include "Metadata/DirReaderCommon.h"

#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Client/Interfaces/FileSystemInternal.h"
#include "MetaStore/Common/MetaStoreBase.h"
#include "Metadata/FileSystemStoredProcs.h"
#include "Metadata/FsCryptoContextBase.h"
#include "Metadata/KvHelpers/DirListingKvHelper.h"
#include "Metadata/KvHelpers/FileAttributeKvHelperWrapperBase.h"
#include "Metadata/KvHelpers/FileMetadataKvHelperBase.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/RawFileSystemManagerBase.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

// The priority at which a directory reader calls the metadata store.
constexpr MessagePriority DirReaderCallPriority = 17;

// An owner id that stands for the process's own user or group.
constexpr std::uint64_t ProcessOwnIdMark = 0xFFFFFFFF;

// The process's user and group, read once: the owner of entries that carry none.
struct ProcessOwner
{
    std::uint32_t user;
    std::uint32_t group;
};

// The static is set on the first call and only once, even with concurrent callers. A later change
// of the process's user or group is not seen.
const ProcessOwner& GetProcessOwner()
{
    static const ProcessOwner owner{static_cast<std::uint32_t>(getuid()),
                                    static_cast<std::uint32_t>(getgid())};
    return owner;
}

// The plain message and arguments of the exception being handled, without the throw site.
std::string CurrentErrorText()
{
    // Works only inside a catch block: elsewhere std::current_exception gives a null pointer and
    // there is no error to describe.
    return ExceptionToString(std::current_exception(), "", ExceptionDetails::Brief);
}

} // namespace

DirReaderCommon::DirReaderCommon(std::int32_t snapshotId, NodeId nodeId,
                                 FsCryptoContextBase* cryptoContext,
                                 const FileMetadataKvHelperBase* metadataHelper,
                                 const FileAttributeKvHelperWrapperBase* attributeHelper,
                                 FileSystemInternal* fileSystem,
                                 RawFileSystemManagerBase* rawManager,
                                 const NodeKvHelper* nodeHelpers, ActorRef metaStore)
    : snapshotId(snapshotId)
    , nodeId(nodeId)
    , cryptoContext(cryptoContext)
    , metadataHelper(metadataHelper)
    , attributeHelper(attributeHelper)
    , fileSystem(fileSystem)
    , rawManager(rawManager)
    , nodeHelpers(nodeHelpers)
    , metaStore(std::move(metaStore))
{}

ReadDirResult DirReaderCommon::ReadDirPartial(const FileId& directory, Tuple cursor,
                                              std::uint64_t maxEntries)
{
    // Each row's name and attributes need keys, so a missing context is refused before the store
    // is called. ReadDir, by contrast, accepts a null context.
    if (cryptoContext == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException(), "A directory page needs a crypto context",
                        directory);
    }
    // Runs parallel to page.entries: the flag at an index belongs to the entry at the same index.
    // Rows that were skipped appear in neither.
    std::vector<bool> withoutMetadata;
    ReadDirResult page = ReadDirRows(directory, std::move(cursor), maxEntries, &withoutMetadata);
    // Completed only once the store's answer is gone: asking the file system suspends the fiber.
    CompleteFromFileSystem(&page.entries, withoutMetadata);
    return page;
}

ReadDirResult DirReaderCommon::ReadDirRows(const FileId& directory, Tuple cursor,
                                           std::uint64_t maxEntries,
                                           std::vector<bool>* withoutMetadata)
{
    // The rows of entries without a metadata record come too: an in-memory filespace keeps the
    // metadata of its files in the file store alone, and its listings would otherwise be empty.
    const ProcParams params = FileSystemStoredProcs::MakeReadDirParams(
        directory, snapshotId, nodeId, cursor, maxEntries, true);
    // Must stay alive until the end of the method: the row iterator below is reached through it,
    // and the cursor is taken from it last.
    const MetaStoreProcResult result =
        CallActor(DirReaderCallPriority, metaStore, &MetaStoreBase::InvokeProc, params);

    ReadDirResult page;
    // An answer without rows gives no entries and an empty cursor, which tells the caller that the
    // listing has ended. The directory's key is not asked for in that case.
    if (result.data.empty() || !result.data.front().data)
    {
        return page;
    }
    // Fetched once for the page and outside the try block, so a missing directory key fails the
    // whole page instead of dropping its rows one by one.
    const SecureString directoryKey = cryptoContext->GetFwdCryptoKey(directory);
    const Logger& log = GetLogger();
    TupleBidirectionalIterator& rows = *result.data.front().data;
    for (rows.MoveFirst(); rows.IsValid(); rows.MoveNext())
    {
        const ConstTuple key = rows.GetKey();
        const ConstTuple value = rows.GetValue();
        // Only the two exception types caught below drop a single row. Anything else, such as
        // std::out_of_range for a short row or a CryptoException for a missing key, leaves the
        // method and fails the page.
        try
        {
            // The entry goes in before its flag: when MakeFsEntry throws, neither vector has grown
            // and their indexes still match.
            page.entries.push_back(MakeFsEntry(key, value, directoryKey));
            withoutMetadata->push_back(!HasListingMetadata(value));
        }
        catch (const CorruptedMetaValue&)
        {
            if (log.IsEnabled(LogLevel::Warning))
            {
                log.Log(LogLevel::Warning, "Skipping dir entry in dir ", directory, ": ", key, ": ",
                        CurrentErrorText());
            }
        }
        catch (const AuthorizationException&)
        {
            // The row's value holds the entry's stored name and keys: the key and the id say
            // which entry it is without them.
            if (log.IsEnabled(LogLevel::Debug))
            {
                log.Log(LogLevel::Debug, "Failed to decrypt entry in dir ", directory, ": ", key,
                        ": ", CurrentErrorText());
            }
        }
    }
    // Taken from the procedure's answer and not from the last kept entry, so skipped rows do not
    // affect where the next page starts. With 100 rows read and 3 skipped, the page holds 97
    // entries and the cursor is the same as if all had been kept.
    page.cursor = FileSystemStoredProcs::GetReadDirCursor(result);
    return page;
}

// Needs one flag per entry. Works in three passes: collect and sort the indexes to ask for, ask
// for each, then close the gaps left by unknown entries.
void DirReaderCommon::CompleteFromFileSystem(std::vector<FsEntry>* entries,
                                             const std::vector<bool>& withoutMetadata) const
{
    // Asked in id order, each look-up walks the file store's index next to where the one before
    // it ended; the page comes in the order of the names' hashes, which sent every look-up to
    // cold memory. The answers are reads and land in their own entries: the order of the asks
    // changes nothing but the time.
    std::vector<std::size_t> asked;
    for (std::size_t index = 0; index < entries->size(); ++index)
    {
        if (withoutMetadata[index])
        {
            asked.push_back(index);
        }
    }
    // Sorts the indexes and leaves the entries where they are, so the page keeps its forward-key
    // order.
    std::stable_sort(asked.begin(), asked.end(), [entries](std::size_t left, std::size_t right) {
        return (*entries)[left].fileId < (*entries)[right].fileId;
    });
    // Unknown entries are only marked during the look-ups: erasing one at once would shift the
    // later entries and make the remaining indexes in `asked` point at the wrong ones.
    std::vector<bool> unknown(entries->size(), false);
    for (const std::size_t index : asked)
    {
        FsEntry& entry = (*entries)[index];
        FileMetadata metadata;
        if (!fileSystem->GetFileMetadata(entry.fileId, &metadata))
        {
            // Known neither to the store nor to the file store: left out, as the store leaves
            // out such an entry on its own.
            unknown[index] = true;
            continue;
        }
        entry.size = metadata.size;
        entry.creationTime = metadata.creationTime;
        entry.updateTime = metadata.updateTime;
    }
    // The next free slot, never beyond the index being read. With four entries and the second
    // unknown, the third moves to slot 1, the fourth to slot 2, and the resize to 3 cuts off the
    // leftover.
    std::size_t kept = 0;
    for (std::size_t index = 0; index < entries->size(); ++index)
    {
        if (unknown[index])
        {
            continue;
        }
        // Until the first gap both indexes are equal, and moving an entry onto itself could lose
        // its strings.
        if (kept != index)
        {
            (*entries)[kept] = std::move((*entries)[index]);
        }
        ++kept;
    }
    entries->resize(kept);
}

FsEntry DirReaderCommon::MakeFsEntry(const ConstTuple& key, const ConstTuple& value,
                                     const SecureString& directoryKey)
{
    // Has to come first: the attribute steps decrypt by the entry's link id, and the type decides
    // the default mode and how broken metadata is reported.
    ParsedEntry parsed = ParseEntry(key, value, directoryKey);
    FsEntry entry;
    entry.linkId = parsed.linkId;
    entry.fileId = parsed.fileId;
    entry.name = std::move(parsed.name);
    entry.type = parsed.type;
    entry.snapshotId = snapshotId;
    entry.isRoot = false;
    entry.isShare = false;
    FillEntryMetadata(&entry, key, value);
    FillOwnerAndMode(&entry, value);
    FillExtendedAttributes(&entry, value);
    return entry;
}

void DirReaderCommon::FillEntryMetadata(FsEntry* entry, const ConstTuple& key,
                                        const ConstTuple& value) const
{
    // Size and times stay as they are here; ReadDirPartial fills them in afterwards from the file
    // system.
    if (!HasListingMetadata(value))
    {
        return;
    }
    FileMetadata metadata;
    try
    {
        metadata = metadataHelper->ParseMetadataValue(GetListingMetadata(value));
    }
    catch (const std::out_of_range&)
    {
        // Ids and keys only: the log outlives the keys that protect names and values.
        const Logger& log = GetLogger();
        if (log.IsEnabled(LogLevel::Error))
        {
            log.Log(LogLevel::Error, "Broken metadata value for entry ", entry->linkId,
                    ". Key: ", key);
        }
        if (log.IsEnabled(LogLevel::Trace))
        {
            log.Log(LogLevel::Trace, "Broken metadata value for entry ", entry->linkId, " named '",
                    entry->name, "'");
        }
        // The rethrown std::out_of_range is not caught by ReadDirRows and so fails the page, while
        // the CorruptedMetaValue thrown for other types costs only that row.
        if (entry->type == FsEntry::Type::Directory)
        {
            throw;
        }
        THROW_EXCEPTION(
            CorruptedMetaValue("Broken metadata value for entry " + entry->linkId.ToString()));
    }
    entry->size = metadata.size;
    entry->creationTime = metadata.creationTime;
    entry->updateTime = metadata.updateTime;
}

// Decrypts the stored pair element by element and keeps each position, because ParseOwnerAndMode
// tells mode from owner by index alone. A pair (null, owner) stays (null, owner), so the mode
// takes its default and the owner is still found at index 1.
void DirReaderCommon::FillOwnerAndMode(FsEntry* entry, const ConstTuple& value)
{
    const ConstTuple stored = GetListingSystemAttributes(value);
    Tuple plain;
    for (TupleElementIterator element(stored); !element.IsEnd(); element.Next())
    {
        const TupleElement current = element.Get();
        if (current.GetType() == TupleElementType::Tuple)
        {
            const std::string bytes =
                DecryptAttributeValue(KvHelperSupport::AsTuple(current), *entry);
            // The decrypted bytes are themselves an encoded tuple. They are appended as a nested
            // one, since ParseOwnerAndMode ignores elements of another type.
            plain.AppendAdaptive(TupleElement::FromConstTuple(ConstTuple(bytes)));
        }
        else
        {
            plain.AppendAdaptive(current);
        }
    }
    ParseOwnerAndMode(entry, plain);
}

void DirReaderCommon::ParseOwnerAndMode(FsEntry* entry, const Tuple& ownerAndMode)
{
    // The count is checked before each Get, so a short or empty pair leaves the matching tuple
    // empty and its default in force.
    const std::uint64_t count = ownerAndMode.Count();
    ConstTuple modeTuple;
    ConstTuple ownerTuple;
    if (count >= 1 && ownerAndMode.Get(0).GetType() == TupleElementType::Tuple)
    {
        modeTuple = KvHelperSupport::AsTuple(ownerAndMode.Get(0));
    }
    if (count >= 2 && ownerAndMode.Get(1).GetType() == TupleElementType::Tuple)
    {
        ownerTuple = KvHelperSupport::AsTuple(ownerAndMode.Get(1));
    }

    entry->unixMode = DefaultUnixMode(entry->type);
    if (!modeTuple.IsEmpty() && modeTuple.Get(0).GetType() == TupleElementType::UInt32)
    {
        entry->unixMode = static_cast<std::uint32_t>(modeTuple.Get(0).GetWord());
    }

    const ProcessOwner& process = GetProcessOwner();
    std::uint64_t user = process.user;
    std::uint64_t group = process.group;
    if (!ownerTuple.IsEmpty() && ownerTuple.Get(0).GetType() != TupleElementType::Empty)
    {
        user = ownerTuple.Get(0).ScalarAsUint64();
        group = ownerTuple.Get(1).ScalarAsUint64();
        // User and group are replaced independently: a stored (0xFFFFFFFF, 20) gives the process's
        // user with group 20.
        if (user == ProcessOwnIdMark)
        {
            user = process.user;
        }
        if (group == ProcessOwnIdMark)
        {
            group = process.group;
        }
    }
    entry->unixUserId = static_cast<std::uint32_t>(user);
    entry->unixGroupId = static_cast<std::uint32_t>(group);
}

// Appends to the entry's list without clearing it, so it expects a fresh entry. Nothing is caught
// here: one value that fails to decrypt fails the whole entry.
void DirReaderCommon::FillExtendedAttributes(FsEntry* entry, const ConstTuple& value)
{
    const ConstTuple attributes = GetListingAttributes(value);
    for (TupleElementIterator element(attributes); !element.IsEnd(); element.Next())
    {
        const ConstTuple pair = KvHelperSupport::AsTuple(element.Get());
        entry->attributes.push_back({GetAttributePairName(pair),
                                     DecryptAttributeValue(GetAttributePairValue(pair), *entry)});
    }
}

std::string DirReaderCommon::DecryptAttributeValue(const ConstTuple& stored,
                                                   const FsEntry& entry) const
{
    MutableBuffer bytes;
    attributeHelper->ParseAttributeValue(stored, entry.linkId, bytes);
    // An empty buffer may have no storage, so its pointer is not handed to the string constructor.
    return bytes.GetSize() == 0 ? std::string() : std::string(bytes.GetBegin(), bytes.GetSize());
}

const Logger& DirReaderCommon::GetLogger()
{
    static const Logger logger("Metadata.DirReader");
    return logger;
}

DirListing DirReaderCommon::ReadDir(const FileId& directory)
{
    DirListing listing;
    SecureString directoryKey;
    if (cryptoContext != nullptr)
    {
        // A crypto or authorization failure leaves the directory key empty and the listing goes
        // on; DirReader then decrypts names without comparing them to their HMAC. An
        // InvalidKeyException ends the call with an empty listing.
        try
        {
            directoryKey = cryptoContext->GetAccessData(directory).key;
        }
        catch (const CryptoException&)
        {}
        catch (const AuthorizationException&)
        {}
        catch (const InvalidKeyException&)
        {
            return listing;
        }
    }

    RawFileSystemManagerBase::ListChildrenResult children = rawManager->ListChildren(directory);
    listing.iteratorFlag = children.iteratorFlag;
    listing.entries.reserve(children.entries.size());
    for (const RawChildEntry& child : children.entries)
    {
        DirListingItem item;
        FsEntry& entry = item.entry;
        entry.linkId = child.linkId;
        entry.fileId = child.fileId;
        entry.type = child.type;
        // This path reports the live state whatever snapshot the reader was built for, and it
        // reads no owner, mode or attributes.
        entry.snapshotId = -1;
        entry.unixUserId = FsEntry::NoUnixId;
        entry.unixGroupId = FsEntry::NoUnixId;
        entry.unixMode = 0;
        const std::string storedName =
            child.encryptedName.GetSize() == 0
                ? std::string()
                : std::string(child.encryptedName.GetBegin(), child.encryptedName.GetSize());
        if (cryptoContext != nullptr)
        {
            // The result can be ignored: the name starts empty, and a false return leaves it so or
            // clears it. An exception from the decryption itself is not caught and ends the
            // listing.
            DecryptEntryName({child.linkId, child.fileId}, storedName, child.nameIv, directoryKey,
                             &entry.name);
            // One child's damaged or missing link leaves that child without key; the version-4
            // chain reports those as they are rather than as crypto errors.
            try
            {
                item.key = cryptoContext->GetAccessData(child.linkId).key;
            }
            catch (const CryptoException&)
            {}
            catch (const AuthorizationException&)
            {}
            catch (const DataCorruptedException&)
            {}
            catch (const InvalidKeyException&)
            {}
        }
        else
        {
            // Without a context nothing can be decrypted, so the caller gets the stored bytes as
            // the name.
            entry.name = storedName;
        }
        FileMetadata metadata;
        // A child the file system does not know stays in the listing with size and times unset by
        // this code, whereas the paged path drops such an entry.
        if (fileSystem->GetFileMetadata(child.fileId, &metadata))
        {
            entry.size = metadata.size;
            entry.creationTime = metadata.creationTime;
            entry.updateTime = metadata.updateTime;
        }
        listing.entries.push_back(std::move(item));
    }
    return listing;
}
