#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileId/FileId.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "Metadata/FsEntryHints.h"
#include "Metadata/StoredEntryKeys.h"

#include <cstdint>
#include <memory>
#include <vector>

class AESCryptoBase;
class RawFileSystemManagerBase;

// The chain of per-entry keys of a filespace: every entry's forward and backward keys are stored
// only encrypted under a neighbouring entry's key, and a chain finds them from the user's shares
// (whose access data holds the shared entry's key) by walking the backward records. Used on the
// fiber of the file-system actor that owns it; no locks.
class FsCryptoChain
{
public:
    virtual ~FsCryptoChain() = default;

    // Replaces the user's shares and forgets everything learnt from the old ones.
    virtual void UpdateShares(const std::vector<ShareAccess>& shares) = 0;

    // The entry's forward key. Throws CryptoException "Could not find fwd crypto key for " and
    // the id when no share opens it.
    virtual SecureString GetFwdCryptoKey(const LinkId& link) = 0;

    // The entry's backward key, never empty; the hints may name an entry whose keys are cached.
    // Throws CryptoException "Could not find bwd key for " and the id when nothing gives it.
    virtual SecureString GetBwdCryptoKey(const LinkId& link, const FsEntryHints& hints) = 0;

    // The backward key of `link`, an entry of directory `parent` whose forward record carries
    // `stored`: what GetBwdCryptoKey(link, no hints) answers, and learnt the same way, but opened
    // from the record at hand with the parent's forward key instead of read again from the
    // entry's backward record. Throws as GetBwdCryptoKey.
    virtual SecureString GetChildBwdCryptoKey(const LinkId& link, const LinkId& parent,
                                              const StoredEntryKeys& stored) = 0;

    // The keys, effective permissions and audit flag of the entry. An entry that no share opens
    // from above but that holds a share below it (and the filespace root in any case) answers
    // with read permission and an empty forward key. Throws CryptoException "Could not find
    // access data key for " and the id otherwise.
    virtual ShareAccess::Access GetAccessData(const LinkId& link) = 0;

    // The raw reader that walks the backward records; not owned, must outlive the chain. A chain
    // keeps it only when it is of the kind it needs (otherwise it keeps none).
    virtual void SetRawFileSystemManager(RawFileSystemManagerBase* rawManager) = 0;

    // GetAccessData's permissions, with its failures and its changes to the chain; a chain that
    // can read them without copying the keys does.
    virtual Permissions GetPermissions(const LinkId& link)
    {
        return GetAccessData(link).permissions;
    }
};

// The key chain of the process's filespace version: FsCryptoChainCache above version 4,
// V4::FsCryptoChainCache for versions 3 and 4. Throws AssertionFailedException while the version
// is not known.
std::unique_ptr<FsCryptoChain> MakeFsCryptoChain(const std::vector<ShareAccess>& shares,
                                                 RawFileSystemManagerBase* rawManager,
                                                 AESCryptoBase* crypto, std::uint32_t capacity);
