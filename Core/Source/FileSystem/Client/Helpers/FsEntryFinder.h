#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"

#include <boost/filesystem/path.hpp>

#include <functional>
#include <memory>
#include <string>

class AESCrypto;
class PathManagerBase;
struct GetEntryHintParams;

// Resolves the parts of a direct link (see DirectLinkGenerator) back to the entry: by its id
// while that still names a reachable entry, otherwise by the name the link carries under the
// parent the link records (an entry deleted and created again under the same name).
//
// Belongs to the file-system actor and runs only on it; no locks.
class FsEntryFinder
{
public:
    using EntryById = std::function<FsEntry(const FileId&)>;
    using EntryByPath = std::function<FsEntry(const boost::filesystem::path&)>;
    using Decoder = std::function<std::string(const std::string&)>;

    // The lookups are the owner's own, permission-checked ones. `cipher` is owned; `pathManager`
    // is not and must outlive the finder.
    FsEntryFinder(SecureString key, EntryById entryById, EntryByPath entryByPath, Decoder decoder,
                  std::unique_ptr<AESCrypto> cipher, PathManagerBase* pathManager);
    ~FsEntryFinder();

    FsEntryFinder(const FsEntryFinder&) = delete;
    FsEntryFinder& operator=(const FsEntryFinder&) = delete;

    // The entry of hint.entryId. When that lookup throws InvalidPathException: the entry at the
    // parent's path joined with the hint's name (decoded and decrypted first when marked
    // encrypted). The name must be one path component: an empty name or one holding '/' or NUL
    // throws InvalidArgumentException "The entry name of a direct link must be one path
    // component." before any lookup by path. Other errors pass unchanged: of the lookup by id,
    // of the decoder (a name that does not decode), CryptoException for a blob shorter than its
    // IV, InvalidKeyException when the parent is not found, and those of the lookup by path.
    FsEntry Find(const GetEntryHintParams& hint);

private:
    std::string DecryptName(const std::string& encoded) const;

    SecureString m_key;
    EntryById m_entryById;
    EntryByPath m_entryByPath;
    Decoder m_decoder;
    std::unique_ptr<AESCrypto> m_cipher;
    PathManagerBase* m_pathManager;
};
