#include "FileSystem/Auth/AccessManagerCommon.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/Log/Logger.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "Crypto/CryptoException.h"
#include "Crypto/RSACryptoBase.h"
#include "FileSystem/Auth/AccessEntryKeys.h"

#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <openssl/crypto.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace Auth {

namespace {

const Logger& AccessLog()
{
    static const Logger logger("AccessManager");
    return logger;
}

const char* const NoSuchAccess = "The principal doesn't have this kind of access!";

using KeyMap = std::unordered_map<boost::uuids::uuid, std::shared_ptr<RSACryptoBase>,
                                  boost::hash<boost::uuids::uuid>>;

std::optional<std::string> NameOrNone(std::string name)
{
    if (name.empty())
    {
        return std::nullopt;
    }
    return name;
}

// The copy of a key read from a plain value; the buffer is wiped once copied.
SecureString ToSecure(MutableBuffer bytes)
{
    SecureString secure(bytes.GetData(), bytes.GetSize());
    OPENSSL_cleanse(bytes.GetData(), bytes.GetSize());
    return secure;
}

MemRange BytesOf(const SecureString& bytes)
{
    return MemRange(bytes.data(), bytes.size());
}

std::unique_ptr<TupleIterator> Iterate(const TupleKeyStore& store, TupleRange range)
{
    return store.GetIterator(KeyRangeQuery(std::move(range)));
}

} // namespace

AccessManagerCommon::AccessManagerCommon(const UserCryptoProvider* principalKeys,
                                         TupleKeyStore* keyStore)
    : keyStore(keyStore)
    , keySpace(GetAuthKeySpace(CurrentFilespaceContext().GetFilespaceVersion()))
    , principalKeys(principalKeys)
{}

AccessManagerCommon::~AccessManagerCommon() = default;

std::shared_ptr<RSACryptoBase>
AccessManagerCommon::GetPrincipalCrypto(const boost::uuids::uuid& principal) const
{
    UserCryptoProvider::CryptoStores stores = principalKeys->GetCryptoStores({principal});
    if (stores.size() != 1 || stores.front().first != principal || !stores.front().second)
    {
        THROW_EXCEPTION(UserException("Could not get crypto keys for principal with ID " +
                                      boost::uuids::to_string(principal)));
    }
    return std::move(stores.front().second);
}

bool AccessManagerCommon::EntryExists(const Tuple& key) const
{
    return keyStore->GetIterator(MakePrefixRangeQuery(key))->IsValid();
}

std::optional<Tuple> AccessManagerCommon::ReadEntry(const Tuple& key) const
{
    const auto entries = keyStore->GetIterator(MakePrefixRangeQuery(key));
    if (!entries->IsValid())
    {
        return std::nullopt;
    }
    Tuple value;
    value.Assign(entries->GetValue());
    return value;
}

std::shared_ptr<TupleWriteBatch>
AccessManagerCommon::BatchOrNew(const std::shared_ptr<TupleWriteBatch>& batch) const
{
    return batch ? batch : keyStore->CreateWriteBatch();
}

Tuple AccessManagerCommon::DecryptShare(const ConstTuple& entryKey, const RSACryptoBase& key,
                                        const ConstTuple& stored) const
{
    try
    {
        return DecryptShareValue(key, stored);
    }
    catch (const CryptoException&)
    {
        if (AccessLog().IsEnabled(LogLevel::Warning))
        {
            AccessLog().Log(LogLevel::Warning, "Failed to decrypt share with key: ", entryKey);
        }
        throw;
    }
}

std::optional<PrincipalShare> AccessManagerCommon::TryDecode(const ConstTuple& entryKey,
                                                             const RSACryptoBase& key,
                                                             const ConstTuple& stored) const
{
    try
    {
        const Tuple plain = DecryptShare(entryKey, key, stored);
        PrincipalShare share;
        share.shareKey = ToSecure(GetShareKey(plain));
        if (std::optional<MutableBuffer> second = GetSecondShareKey(plain))
        {
            share.secondShareKey = ToSecure(*second);
        }
        share.permissions = GetSharePermissions(plain);
        share.fileId = GetAccessEntryFileId(entryKey);
        share.principalId = GetKeyPrincipalId(entryKey);
        share.name = NameOrNone(GetShareName(plain));
        return share;
    }
    catch (const CryptoException&)
    {
        // DecryptShare has logged the key.
    }
    catch (const std::exception& error)
    {
        // A value that decrypted to something that is no access entry: its text may quote the
        // plaintext, so only the key goes to the log.
        if (AccessLog().IsEnabled(LogLevel::Warning))
        {
            AccessLog().Log(LogLevel::Warning,
                            "Skipping an undecodable share with key: ", entryKey);
        }
    }
    return std::nullopt;
}

std::vector<PrincipalShare>
AccessManagerCommon::ListPrincipalShares(const boost::uuids::uuid& principal,
                                         const RSACryptoBase& key) const
{
    TupleRange range = GetPrincipalAccessRange(keySpace, principal);
    if (AccessLog().IsEnabled(LogLevel::Trace))
    {
        AccessLog().Log(LogLevel::Trace, "Listing shares for ", boost::uuids::to_string(principal),
                        " ", range.begin, " ", range.end);
    }
    std::vector<PrincipalShare> shares;
    for (auto entries = Iterate(*keyStore, std::move(range)); entries->IsValid();
         entries->MoveNext())
    {
        if (std::optional<PrincipalShare> share =
                TryDecode(entries->GetKey(), key, entries->GetValue()))
        {
            shares.push_back(std::move(*share));
        }
    }
    return shares;
}

void AccessManagerCommon::GrantAccess(const boost::uuids::uuid& principal, const ShareAccess& share,
                                      const std::shared_ptr<TupleWriteBatch>& batch)
{
    const std::shared_ptr<TupleWriteBatch> writes = BatchOrNew(batch);
    const Tuple key = MakeAccessEntryKey(keySpace, principal, share.id);
    Tuple plain;
    const std::optional<Tuple> stored = ReadEntry(key);
    const std::shared_ptr<RSACryptoBase> crypto = GetPrincipalCrypto(principal);
    if (stored)
    {
        // A re-grant changes the rights only: the stored name and key material stay, so that
        // holders of the share keep opening it with what they have.
        plain = DecryptShare(key, *crypto, *stored);
        SetSharePermissions(plain, share.access.permissions);
    }
    else
    {
        std::optional<MemRange> second;
        if (share.access.bwdKey)
        {
            second = BytesOf(*share.access.bwdKey);
        }
        plain = MakeAccessEntryValue(share.name.value_or(std::string()), BytesOf(share.access.key),
                                     share.access.permissions, second);
    }
    writes->Put(key, EncryptShareValue(*crypto, plain));
    // The plain value holds the share key.
    OPENSSL_cleanse(plain.GetBuffer().GetData(), plain.GetBuffer().GetSize());
    if (!batch)
    {
        keyStore->Commit(writes);
    }
}

void AccessManagerCommon::RevokeAccess(const boost::uuids::uuid& principal, const FileId& id,
                                       const std::shared_ptr<TupleWriteBatch>& batch)
{
    RevokeAccessInternal(principal, id, batch);
}

void AccessManagerCommon::RevokeAccessInternal(const boost::uuids::uuid& principal,
                                               const FileId& id,
                                               const std::shared_ptr<TupleWriteBatch>& batch) const
{
    const Tuple key = MakeAccessEntryKey(keySpace, principal, id);
    if (!EntryExists(key))
    {
        THROW_EXCEPTION(InvalidArgumentException(NoSuchAccess));
    }
    const std::shared_ptr<TupleWriteBatch> writes = BatchOrNew(batch);
    writes->Delete(key);
    if (!batch)
    {
        keyStore->Commit(writes);
    }
}

std::vector<FileId>
AccessManagerCommon::RevokeAllAccess(const boost::uuids::uuid& principal,
                                     const std::shared_ptr<TupleWriteBatch>& batch)
{
    const std::shared_ptr<TupleWriteBatch> writes = BatchOrNew(batch);
    std::vector<FileId> ids;
    for (auto entries = Iterate(*keyStore, GetPrincipalAccessRange(keySpace, principal));
         entries->IsValid(); entries->MoveNext())
    {
        const ConstTuple key = entries->GetKey();
        ids.push_back(GetAccessEntryFileId(key));
        writes->Delete(key);
    }
    if (!batch)
    {
        keyStore->Commit(writes);
    }
    return ids;
}

void AccessManagerCommon::RevokeFileAccess(
    const FileId& id, std::unique_ptr<std::vector<boost::uuids::uuid>> principals)
{
    if (!principals)
    {
        principals = std::make_unique<std::vector<boost::uuids::uuid>>();
        for (auto index = Iterate(*keyStore, GetAuthIndexRange(id)); index->IsValid();
             index->MoveNext())
        {
            principals->push_back(GetKeyPrincipalId(index->GetKey()));
        }
        if (principals->empty())
        {
            return;
        }
    }
    const std::shared_ptr<TupleWriteBatch> writes = keyStore->CreateWriteBatch();
    for (const boost::uuids::uuid& principal : *principals)
    {
        try
        {
            RevokeAccessInternal(principal, id, writes);
        }
        catch (const InvalidArgumentException& error)
        {
            if (AccessLog().IsEnabled(LogLevel::Warning))
            {
                AccessLog().Log(LogLevel::Warning, error.what());
            }
        }
    }
    keyStore->Commit(writes);
}

void AccessManagerCommon::RenameShare(const boost::uuids::uuid& principal, const FileId& id,
                                      const std::string& name)
{
    const Tuple key = MakeAccessEntryKey(keySpace, principal, id);
    const std::optional<Tuple> stored = ReadEntry(key);
    if (!stored)
    {
        THROW_EXCEPTION(InvalidArgumentException(NoSuchAccess));
    }
    const std::shared_ptr<RSACryptoBase> crypto = GetPrincipalCrypto(principal);
    Tuple plain = DecryptShare(key, *crypto, *stored);
    SetShareName(plain, name);
    const std::shared_ptr<TupleWriteBatch> writes = keyStore->CreateWriteBatch();
    writes->Put(key, EncryptShareValue(*crypto, plain));
    OPENSSL_cleanse(plain.GetBuffer().GetData(), plain.GetBuffer().GetSize());
    keyStore->Commit(writes);
}

PrincipalShare AccessManagerCommon::FindShare(const boost::uuids::uuid& principal, const FileId& id)
{
    const Tuple key = MakeAccessEntryKey(keySpace, principal, id);
    const std::optional<Tuple> stored = ReadEntry(key);
    if (!stored)
    {
        return PrincipalShare();
    }
    const std::shared_ptr<RSACryptoBase> crypto = principalKeys->GetRootUserCrypto(principal);
    const Tuple plain = DecryptShareValue(*crypto, *stored);
    PrincipalShare share;
    share.shareKey = ToSecure(GetShareKey(plain));
    if (std::optional<MutableBuffer> second = GetSecondShareKey(plain))
    {
        share.secondShareKey = ToSecure(*second);
    }
    share.permissions = GetSharePermissions(plain);
    share.fileId = id;
    share.principalId = principal;
    share.name = NameOrNone(GetShareName(plain));
    return share;
}

void AccessManagerCommon::VisitLoop(TupleIterator& entries,
                                    const UserCryptoProvider::CryptoStores& keys,
                                    const Filter& filter, const Visitor& visitor) const
{
    KeyMap keyMap;
    for (const auto& [principal, key] : keys)
    {
        keyMap.emplace(principal, key);
    }
    for (; entries.IsValid(); entries.MoveNext())
    {
        const ConstTuple key = entries.GetKey();
        const boost::uuids::uuid principal = GetKeyPrincipalId(key);
        const FileId id = GetAccessEntryFileId(key);
        if (!filter(principal, id))
        {
            continue;
        }
        const auto found = keyMap.find(principal);
        if (found == keyMap.end() || !found->second)
        {
            continue;
        }
        std::optional<PrincipalShare> share = TryDecode(key, *found->second, entries.GetValue());
        if (share)
        {
            visitor(principal, id, share->name, share->permissions);
        }
    }
}

void AccessManagerCommon::VisitAllAccessEntries(const Filter& filter, const Visitor& visitor) const
{
    auto entries = Iterate(*keyStore, GetAccessEntriesRange(keySpace));
    std::unordered_set<boost::uuids::uuid, boost::hash<boost::uuids::uuid>> seen;
    std::vector<boost::uuids::uuid> principals;
    for (; entries->IsValid(); entries->MoveNext())
    {
        const boost::uuids::uuid principal = GetKeyPrincipalId(entries->GetKey());
        if (seen.insert(principal).second)
        {
            principals.push_back(principal);
        }
    }
    const UserCryptoProvider::CryptoStores keys = principalKeys->GetCryptoStores(principals);
    entries->MoveFirst();
    VisitLoop(*entries, keys, filter, visitor);
}

void AccessManagerCommon::VisitPrincipalsAccessEntries(
    const std::vector<boost::uuids::uuid>& principals, const Visitor& visitor) const
{
    const UserCryptoProvider::CryptoStores keys = principalKeys->GetCryptoStores(principals);
    const Filter everything = [](const boost::uuids::uuid&, const FileId&) { return true; };
    for (const boost::uuids::uuid& principal : principals)
    {
        auto entries = Iterate(*keyStore, GetPrincipalAccessRange(keySpace, principal));
        VisitLoop(*entries, keys, everything, visitor);
    }
}

std::vector<PrincipalAccessEntry>
AccessManagerCommon::GetPrincipalShares(const boost::uuids::uuid& principal)
{
    std::vector<PrincipalAccessEntry> result;
    VisitAllAccessEntries(
        [&](const boost::uuids::uuid& visited, const FileId&) { return visited == principal; },
        [&](const boost::uuids::uuid&, const FileId& id, const std::optional<std::string>& name,
            const Permissions& permissions) {
            result.push_back(PrincipalAccessEntry{id, std::string(), name, permissions});
        });
    return result;
}

ShareInfo AccessManagerCommon::GetShareInfo(const FileId& id)
{
    ShareInfo info;
    info.id = id;
    VisitAllAccessEntries(
        [&](const boost::uuids::uuid&, const FileId& visited) { return visited == id; },
        [&](const boost::uuids::uuid& principal, const FileId&,
            const std::optional<std::string>& name, const Permissions& permissions) {
            info.grantees.push_back(ShareGrantee{principal, PrincipalKey(), name, permissions});
        });
    return info;
}

std::vector<ShareInfo> AccessManagerCommon::ListShareInfo()
{
    std::map<FileId, std::vector<ShareGrantee>> byEntry;
    VisitAllAccessEntries(
        [](const boost::uuids::uuid&, const FileId&) { return true; },
        [&](const boost::uuids::uuid& principal, const FileId& id,
            const std::optional<std::string>& name, const Permissions& permissions) {
            byEntry[id].push_back(ShareGrantee{principal, PrincipalKey(), name, permissions});
        });
    std::vector<ShareInfo> result;
    result.reserve(byEntry.size());
    for (auto& [id, grantees] : byEntry)
    {
        result.push_back(ShareInfo{id, std::string(), std::move(grantees)});
    }
    return result;
}

PrincipalPermissionsMap
AccessManagerCommon::GetPermissions(const std::vector<boost::uuids::uuid>& principals)
{
    PrincipalPermissionsMap result;
    // A repeated id is visited once, or its entries would be listed once per repetition.
    std::vector<boost::uuids::uuid> distinct;
    for (const boost::uuids::uuid& principal : principals)
    {
        if (result.try_emplace(principal).second)
        {
            distinct.push_back(principal);
        }
    }
    VisitPrincipalsAccessEntries(
        distinct, [&](const boost::uuids::uuid& principal, const FileId& id,
                      const std::optional<std::string>& name, const Permissions& permissions) {
            result[principal].push_back(PrincipalAccessEntry{id, std::string(), name, permissions});
        });
    return result;
}

ShareAccess MakeShareAccess(const PrincipalShare& record)
{
    ShareAccess access;
    access.id = record.fileId;
    access.principals.push_back({record.principalId, record.permissions});
    access.name = record.name;
    access.access.key = record.shareKey;
    access.access.bwdKey = record.secondShareKey;
    access.access.permissions = record.permissions;
    access.access.furtherValue = 0;
    return access;
}

ShareAccessList CollectShareAccessList(
    const std::vector<std::pair<boost::uuids::uuid, const RSACryptoBase*>>& principals,
    const PrincipalShareProvider& provider)
{
    ShareAccessList result;
    for (const auto& [principal, key] : principals)
    {
        for (const PrincipalShare& record : provider.ListPrincipalShares(principal, *key))
        {
            auto found = std::find_if(result.begin(), result.end(), [&](const ShareAccess& share) {
                return share.id == record.fileId;
            });
            if (found == result.end())
            {
                result.push_back(MakeShareAccess(record));
                continue;
            }
            found->principals.push_back({record.principalId, record.permissions});
            found->access.permissions |= record.permissions;
        }
    }
    return result;
}

} // namespace Auth
