#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One page of a directory: its entries in the order of the directory's forward keys (the order
// of the name HMACs) and where the next page starts, empty when no entry follows.
struct ReadDirResult
{
    std::vector<FsEntry> entries;
    Tuple cursor;
};

// One entry of a whole listing with the key of its access data; the key is empty when the key
// chain could not give it.
struct DirListingItem
{
    FsEntry entry;
    SecureString key;
};

// A whole directory in forward-key order, with the store iterator's status mark of the read.
struct DirListing
{
    std::vector<DirListingItem> entries;
    bool iteratorFlag = false;
};

// What a directory row tells of its entry: the ids, the type, the decrypted name and the key
// that decrypted it.
struct ParsedEntry
{
    LinkId linkId;
    FileId fileId;
    FsEntry::Type type{};
    std::string name;
    SecureString bwdKey;
};

// Lists the entries of one directory as FsEntry records for the file-system manager: page by
// page through the store's "ReadDir" procedure, or whole from the raw forward records. Names are
// decrypted with the keys of the crypto context. Used on the fiber of the file-system actor that
// owns it, one call at a time; no locks.
class DirReaderBase
{
public:
    virtual ~DirReaderBase() = default;

    // The page of at most maxEntries rows from `cursor` on (empty: the first page). A row whose
    // metadata cannot be decoded, whose name cannot be decrypted or does not hash back to its
    // name HMAC is left out (it still counts against maxEntries, so a page may hold fewer entries
    // although more follow; the cursor tells); a directory row with broken metadata fails the
    // page with std::out_of_range. An entry without a metadata record in the store takes its
    // size and times from the file system's own view, as ReadDir does, and is left out (still
    // counted) when that does not know it either. Throws the crypto context's CryptoException
    // when it has no key for the directory or for an entry, and whatever the store, the
    // procedure or the file system throws (InvalidArgumentException for a cursor outside the
    // directory or a maxEntries of 0).
    virtual ReadDirResult ReadDirPartial(const FileId& directory, Tuple cursor,
                                         std::uint64_t maxEntries) = 0;

    // Every child of the directory, read whole through the raw manager, sizes and times from the
    // file system's own view. An entry whose name cannot be had (no key, or a name that does not
    // hash back) keeps an empty name; one without access data an empty key. Empty when the key
    // chains do not know the directory.
    virtual DirListing ReadDir(const FileId& directory) = 0;

    // The ids, type and decrypted name of one "ReadDir" row. Throws
    // DirReaderCommon::CorruptedMetaValue when the decrypted name does not hash back to the row's
    // name HMAC under directoryKey (the directory's forward key), AuthorizationException when no
    // key decrypts the name, std::out_of_range for a short row.
    virtual ParsedEntry ParseEntry(const ConstTuple& key, const ConstTuple& value,
                                   const SecureString& directoryKey) = 0;

    // Decrypts one stored name into `name`. False, with `name` untouched, when the entry's key is
    // not to be had; false with `name` cleared when directoryKey is known and the name does not
    // hash back to the HMAC bytes that nameIv starts with. Throws when the decryption itself
    // fails.
    virtual bool DecryptEntryName(const std::pair<LinkId, FileId>& ids,
                                  const std::string& encryptedName, const std::string& nameIv,
                                  const SecureString& directoryKey, std::string* name) = 0;
};
