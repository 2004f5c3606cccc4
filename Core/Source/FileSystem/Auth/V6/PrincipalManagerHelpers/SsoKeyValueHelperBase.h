#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "Crypto/EncryptedData.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalRecordData.h"
#include "KeyStore/Common/TupleRange.h"
#include "Session/Authentication/PrincipalKey.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <string>

namespace Auth::V6 {

// What single sign-on adds to the principal key space: SSO principal values, the empty SSO
// membership value, the SSO key record (6, 4), the SSO config key record (6, 5) and the
// filespace key entries (6, 6, id). Values are written in the adaptive encoding; readers accept
// both. Pure and thread-safe, with the reading rules of PrincipalKeyValueHelperBase.
class SsoKeyValueHelperBase
{
public:
    virtual ~SsoKeyValueHelperBase() = default;

    // (uint8 type, text name, empty sub-tuple, empty sub-tuple, text provider lower-cased,
    // sub-tuple plain login info), adaptive encoding.
    virtual Tuple MakeSsoPrincipalRecordValue(const std::string& name, const ConstTuple& loginInfo,
                                              PrincipalType type,
                                              const std::string& provider) const = 0;
    // Zero bytes.
    virtual Tuple MakeSsoMembershipValue() const = 0;
    // (6, 4).
    virtual Tuple MakeSsoKeyRecordKey() const = 0;
    // (bytes public key PEM, sub-tuple (bytes IV, bytes cipher text)).
    virtual Tuple EncodeSsoKeyRecordValue(const std::string& publicKey,
                                          const EncryptedData& privateKey) const = 0;
    // (6, 6, id).
    virtual Tuple MakeFilespaceKeyEntryKey(const boost::uuids::uuid& entryId) const = 0;
    // Element 0 is the uint8 6 and element 1 has the value 6; no count check, so a key of fewer
    // than two elements throws std::out_of_range.
    virtual bool IsFilespaceKeyEntryKey(const ConstTuple& key) const = 0;
    // (6, 6, __min__) to (6, 6, __max__).
    virtual TupleRange GetFilespaceKeyEntriesRange() const = 0;
    // (sub-tuple (bytes IV, bytes cipher text), uint64 number).
    virtual Tuple EncodeFilespaceKeyEntryValue(const EncryptedData& key,
                                               std::uint64_t number) const = 0;
    virtual EncryptedData GetFilespaceKeyEntryCipher(const ConstTuple& value) const = 0;
    // (bytes private key): the plain form of an SSO-protected private key.
    virtual Tuple MakeSsoProtectedKeyTuple(const SecureString& privateKey) const = 0;
    virtual SecureString GetSsoProtectedKeyFromTuple(const ConstTuple& keyTuple) const = 0;
    virtual std::string GetSsoKeyRecordPublicKey(const ConstTuple& value) const = 0;
    virtual EncryptedData GetSsoKeyRecordPrivateKey(const ConstTuple& value) const = 0;
    // The id from key element 2, the number from value element 1, the key from value element 0.
    virtual FilespaceKeyEntry DecodeFilespaceKeyEntry(const ConstTuple& key,
                                                      const ConstTuple& value) const = 0;
    // (6, 5).
    virtual Tuple MakeSsoConfigKeyRecordKey() const = 0;
    // (bytes config key encrypted with the SSO public key).
    virtual Tuple EncodeSsoConfigKeyValue(const std::string& encryptedConfigKey) const = 0;
    virtual std::string GetSsoConfigKeyValue(const ConstTuple& value) const = 0;
};

} // namespace Auth::V6
