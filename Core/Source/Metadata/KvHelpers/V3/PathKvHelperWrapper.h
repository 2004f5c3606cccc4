#pragma once

#include "Metadata/FsCryptoContextBase.h"
#include "Metadata/FsManagerEntryKey.h"
#include "Metadata/KvHelpers/V3/PathKvHelper.h"

#include <string>

namespace V3 {

// The namespace records of filespace version 3 with their cryptography: names are hashed and
// encrypted under the parent directory's forward key, an entry's own key is wrapped under the
// parent's key with the name's IV, and a link target is encrypted under the link's own key. No
// authentication tag is stored, so a forward record is checked on every read by hashing its
// decrypted name again. Layouts as in V3::PathKvHelper, which serves the operations that need no
// key.
//
// Holds the filespace's crypto context, not owned: it must outlive the wrapper. Used on the fiber
// of the file-system actor that owns both. Key lookups throw what GetFwdCryptoKey throws ("Could
// not find fwd crypto key for " and the id); decrypting under an empty key throws
// AuthorizationException. Parsers write nothing to the store; outputs filled before a failure
// keep what they received.
class PathKvHelperWrapper
{
public:
    using SharedToList = PathKvHelper::SharedToList;

    explicit PathKvHelperWrapper(FsCryptoContextBase* cryptoContext);

    // The forward key of the name in the parent: the name hashed under the parent's key.
    Tuple MakeFwdKey(const FileId& parent, const std::string& name) const;
    MutableBuffer MakeFwdKeyBuffer(const FileId& parent, const std::string& name) const;
    // The name encrypted under the parent's key with a fresh IV, the entry's id and type.
    Tuple MakeFwdValue(const FileId& parent, const std::string& name,
                       const FsManager::EntryKey& entry) const;
    // Clears the entry's shared flag and reads the parent from the key. An empty value stops
    // there. Otherwise sets both ids and the type of the entry, decrypts the name and checks that
    // it hashes to the key's name hash: CryptoException "HMAC mismatch." when it does not. The
    // entry's key is not touched (a forward record carries none).
    void ParseFwdKeyValue(const ConstTuple& key, const ConstTuple& value, FileId& parent,
                          std::string& name, FsManager::EntryKey& entry) const;
    void ParseFwdValueEncrypted(const ConstTuple& value, FileId& entry) const;

    Tuple MakeBwdKey(const FileId& entry) const;
    void ParseBwdKey(const ConstTuple& key, FileId& entry) const;
    // The name and the entry's own key encrypted under the parent's key, both under one fresh IV;
    // the key ciphertext is left out when the entry's key is empty.
    Tuple MakeBwdValue(const FsManager::EntryKey& entry, const FileId& parent,
                       const std::string& name, const SharedToList& sharedTo) const;
    // The entry's id from the key; parent, name and list from the value. The entry's key is
    // replaced (the old one wiped) only when the value carries a key ciphertext. The list is read
    // only when asked for.
    void ParseBwdKeyValue(const ConstTuple& key, const ConstTuple& value,
                          FsManager::EntryKey& entry, FileId& parent, std::string& name,
                          SharedToList* sharedTo = nullptr) const;
    FileId BwdGetParentId(const ConstTuple& value) const;
    void BwdGetSharedTo(const ConstTuple& value, SharedToList& sharedTo) const;
    Tuple BwdSetSharedTo(const ConstTuple& value, const SharedToList& sharedTo) const;

    Tuple MakeLinkKey(const FileId& entry, const OptionalParentId& parent = std::nullopt) const;
    // The target encrypted under the entry's own key with a fresh IV.
    Tuple MakeLinkValue(const FsManager::EntryKey& entry, const std::string& target) const;
    // The entry's id from the key; its key is fetched by that id, replaces the entry's key and
    // decrypts the target. The parent is left as it was.
    void ParseLinkKeyValue(const ConstTuple& key, const ConstTuple& value,
                           FsManager::EntryKey& entry, OptionalParentId& parent,
                           std::string& target) const;

    TupleRange FwdRangeOfParent(const FileId& parent) const;
    std::function<bool(const ConstTuple&)> PathSpaceFilter() const;
    bool IsFwdKey(const ConstTuple& key) const;
    bool IsBwdKey(const ConstTuple& key) const;
    bool IsPathKey(const ConstTuple& key) const;
    std::uint8_t GetRecordType(const ConstTuple& key) const;

private:
    FsCryptoContextBase* cryptoContext;
};

} // namespace V3
