#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "FileSystem/Auth/AccessManagerBase.h"
#include "FileSystem/Auth/PrincipalShareProvider.h"
#include "FileSystem/Auth/UserCryptoProvider.h"
#include "KeyStore/Common/TupleKeyStore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class RSACryptoBase;

namespace Auth {

// The access manager over a tuple key store (the owning user session's view of the metadata
// store) and a provider of principals' RSA keys; the encryption of the stored values is left to
// the derived class. Used on the owner's fibers only; no locks.
//
// An entry that does not decrypt is logged by its key (never its value) and left out of every
// listing, so that one damaged entry never hides the other shares or blocks a login. Operations
// that must rewrite one named entry (a re-grant, a rename) fail on it instead.
class AccessManagerCommon : public PrincipalShareProvider, public AccessManagerBase
{
public:
    using Visitor = std::function<void(const boost::uuids::uuid&, const FileId&,
                                       const std::optional<std::string>&, const Permissions&)>;
    using Filter = std::function<bool(const boost::uuids::uuid&, const FileId&)>;

    // REQUIRES: the process-wide filespace version is known (it picks the key space); both
    // pointers outlive this object.
    AccessManagerCommon(const UserCryptoProvider* principalKeys, TupleKeyStore* keyStore);
    ~AccessManagerCommon() override;

    AccessManagerCommon(const AccessManagerCommon&) = delete;
    AccessManagerCommon& operator=(const AccessManagerCommon&) = delete;

    std::vector<PrincipalShare> ListPrincipalShares(const boost::uuids::uuid& principal,
                                                    const RSACryptoBase& key) const override;

    void GrantAccess(const boost::uuids::uuid& principal, const ShareAccess& share,
                     const std::shared_ptr<TupleWriteBatch>& batch) override;
    void RevokeAccess(const boost::uuids::uuid& principal, const FileId& id,
                      const std::shared_ptr<TupleWriteBatch>& batch) override;
    std::vector<FileId> RevokeAllAccess(const boost::uuids::uuid& principal,
                                        const std::shared_ptr<TupleWriteBatch>& batch) override;
    void RenameShare(const boost::uuids::uuid& principal, const FileId& id,
                     const std::string& name) override;
    PrincipalShare FindShare(const boost::uuids::uuid& principal, const FileId& id) override;
    ShareInfo GetShareInfo(const FileId& id) override;
    std::vector<ShareInfo> ListShareInfo() override;
    PrincipalPermissionsMap
    GetPermissions(const std::vector<boost::uuids::uuid>& principals) override;
    std::vector<PrincipalAccessEntry>
    GetPrincipalShares(const boost::uuids::uuid& principal) override;

    // The key of exactly this principal. Throws UserException "Could not get crypto keys for
    // principal with ID <id>" unless the provider answers with exactly one pair for it.
    std::shared_ptr<RSACryptoBase> GetPrincipalCrypto(const boost::uuids::uuid& principal) const;

    // Throws InvalidArgumentException "The principal doesn't have this kind of access!" when the
    // entry does not exist; nothing is written then.
    void RevokeAccessInternal(const boost::uuids::uuid& principal, const FileId& id,
                              const std::shared_ptr<TupleWriteBatch>& batch) const;

    // Revokes the listed principals' access to the entry in one commit, or every principal's
    // (found through the auth index) when the list is null; then nothing is committed when
    // nobody has access. A listed principal without access is logged and skipped.
    void RevokeFileAccess(const FileId& id,
                          std::unique_ptr<std::vector<boost::uuids::uuid>> principals);

    // Visits the entries of the listed principals, principal by principal in key order.
    void VisitPrincipalsAccessEntries(const std::vector<boost::uuids::uuid>& principals,
                                      const Visitor& visitor) const;
    // Visits every access entry that passes the filter, in key order. Entries whose principal
    // has no key are skipped silently.
    void VisitAllAccessEntries(const Filter& filter, const Visitor& visitor) const;

    // The plain value of a stored one. Throws CryptoException after logging the entry's key.
    Tuple DecryptShare(const ConstTuple& entryKey, const RSACryptoBase& key,
                       const ConstTuple& stored) const;

protected:
    virtual Tuple EncryptShareValue(const RSACryptoBase& key, const ConstTuple& plain) const = 0;
    virtual Tuple DecryptShareValue(const RSACryptoBase& key, const ConstTuple& stored) const = 0;

private:
    bool EntryExists(const Tuple& key) const;
    // A copy of the stored value of the entry, so that no iterator outlives the read.
    std::optional<Tuple> ReadEntry(const Tuple& key) const;
    std::shared_ptr<TupleWriteBatch>
    BatchOrNew(const std::shared_ptr<TupleWriteBatch>& batch) const;
    // The decoded entry, or none (logged) when it does not decrypt or decode.
    std::optional<PrincipalShare> TryDecode(const ConstTuple& entryKey, const RSACryptoBase& key,
                                            const ConstTuple& stored) const;
    void VisitLoop(TupleIterator& entries, const UserCryptoProvider::CryptoStores& keys,
                   const Filter& filter, const Visitor& visitor) const;

    TupleKeyStore* keyStore;
    const std::uint8_t keySpace;
    const UserCryptoProvider* principalKeys;
};

// The shares that the given principals (the logged-in user and its groups, each with its key,
// which the caller keeps alive) reach, one record per entry: the first principal's record gives
// the name and keys, every principal that reaches it is listed and its permissions are OR-ed in.
ShareAccessList CollectShareAccessList(
    const std::vector<std::pair<boost::uuids::uuid, const RSACryptoBase*>>& principals,
    const PrincipalShareProvider& provider);

ShareAccess MakeShareAccess(const PrincipalShare& record);

} // namespace Auth
