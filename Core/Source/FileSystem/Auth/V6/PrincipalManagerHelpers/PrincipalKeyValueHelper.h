#pragma once

#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelperBase.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/SsoKeyValueHelperBase.h"

namespace Auth::V6 {

// The one component that knows the layout of the principal key space; see both bases. Stateless:
// instances are interchangeable and may be shared by any number of threads.
class PrincipalKeyValueHelper final : public PrincipalKeyValueHelperBase,
                                      public SsoKeyValueHelperBase
{
public:
    TupleRange GetPrincipalSpaceRange() const override;
    TupleRange GetPrincipalRecordsRange() const override;
    TupleRange GetMembershipRecordsRange() const override;
    TupleRange GetUserMembershipRecordsRange(const boost::uuids::uuid& userId) const override;
    TupleRange GetScramRecordsRange() const override;
    TupleRange GetPrincipalChangeRecordsRange(const boost::uuids::uuid& principalId) const override;
    bool IsPrincipalRecordKey(const ConstTuple& key) const override;
    bool IsMembershipRecordKey(const ConstTuple& key) const override;
    bool IsScramRecordKey(const ConstTuple& key) const override;
    bool IsPrincipalChangeRecordKey(const ConstTuple& key) const override;
    std::uint8_t GetKeySpace(const ConstTuple& key) const override;
    std::uint8_t GetKeyKind(const ConstTuple& key) const override;
    Tuple MakePrincipalKey(const boost::uuids::uuid& principalId) const override;
    Tuple MakeMembershipKey(const boost::uuids::uuid& userId,
                            const boost::uuids::uuid& groupId) const override;
    Tuple MakePrincipalChangeKey(const boost::uuids::uuid& principalId,
                                 std::uint32_t nodeId) const override;
    Tuple MakePrincipalRecordValue(const std::string& name, const PrincipalCryptoData& crypto,
                                   const ConstTuple& loginInfo, PrincipalType type,
                                   const std::string& provider) const override;
    Tuple MakePrincipalCryptoTuple(const PrincipalCryptoData& crypto,
                                   PrincipalType type) const override;
    Tuple MakeUserCryptoTuple(const PrincipalCryptoData& crypto) const override;
    Tuple MakeGroupCryptoTuple(const PrincipalCryptoData& crypto) const override;
    Tuple MakeGroupKeyTuple(const SecureString& groupPrivateKey) const override;
    Tuple MakeScramKey(const boost::uuids::uuid& principalId) const override;
    Tuple EncodeScramValue(const ScramRecordData& scram) const override;
    boost::uuids::uuid GetScramKeyPrincipalId(const ConstTuple& key) const override;
    ScramRecordData DecodeScramValue(const ConstTuple& value) const override;
    Tuple GetPrincipalRecordPlainLoginInfo(const ConstTuple& value) const override;
    Tuple GetPrincipalRecordLoginInfo(const ConstTuple& value) const override;
    void SetPrincipalRecordPlainLoginInfo(const ConstTuple& loginInfo, Tuple& value) const override;
    void SetPrincipalRecordLoginInfo(const ConstTuple& loginInfo, Tuple& value) const override;
    PrincipalLoginInfo DecodeLoginInfo(const ConstTuple& loginInfo) const override;
    void EncodeLoginInfo(const PrincipalLoginInfo& info, Tuple& out) const override;
    bool HasPrincipalRecordCrypto(const ConstTuple& value) const override;
    PrincipalCryptoData GetPrincipalRecordCrypto(const ConstTuple& value) const override;
    void SetPrincipalRecordCrypto(const ConstTuple& crypto, Tuple& value) const override;
    void SetPrincipalRecordPasswordKey(const std::string& passwordPrivateKey,
                                       Tuple& value) const override;
    std::string GetPrincipalRecordAdminField(const ConstTuple& value) const override;
    void SetPrincipalRecordAdminField(const std::string& adminField, Tuple& value) const override;
    PrincipalType GetPrincipalRecordType(const ConstTuple& value) const override;
    std::string GetPrincipalRecordProvider(const ConstTuple& value) const override;
    std::string GetPrincipalRecordName(const ConstTuple& value) const override;
    void SetPrincipalRecordName(const std::string& name, Tuple& value) const override;
    boost::uuids::uuid GetPrincipalRecordId(const ConstTuple& key) const override;
    boost::uuids::uuid GetMembershipUserId(const ConstTuple& key) const override;
    boost::uuids::uuid GetMembershipGroupId(const ConstTuple& key) const override;
    Auth::PrincipalKey GetPrincipalRecordKey(const ConstTuple& value) const override;
    SecureString GetGroupKeyFromTuple(const ConstTuple& groupKeyTuple) const override;
    boost::uuids::uuid GetChangeRecordPrincipalId(const ConstTuple& key) const override;
    std::uint32_t GetChangeRecordNodeId(const ConstTuple& key) const override;

    Tuple MakeSsoPrincipalRecordValue(const std::string& name, const ConstTuple& loginInfo,
                                      PrincipalType type,
                                      const std::string& provider) const override;
    Tuple MakeSsoMembershipValue() const override;
    Tuple MakeSsoKeyRecordKey() const override;
    Tuple EncodeSsoKeyRecordValue(const std::string& publicKey,
                                  const EncryptedData& privateKey) const override;
    Tuple MakeFilespaceKeyEntryKey(const boost::uuids::uuid& entryId) const override;
    bool IsFilespaceKeyEntryKey(const ConstTuple& key) const override;
    TupleRange GetFilespaceKeyEntriesRange() const override;
    Tuple EncodeFilespaceKeyEntryValue(const EncryptedData& key,
                                       std::uint64_t number) const override;
    EncryptedData GetFilespaceKeyEntryCipher(const ConstTuple& value) const override;
    Tuple MakeSsoProtectedKeyTuple(const SecureString& privateKey) const override;
    SecureString GetSsoProtectedKeyFromTuple(const ConstTuple& keyTuple) const override;
    std::string GetSsoKeyRecordPublicKey(const ConstTuple& value) const override;
    EncryptedData GetSsoKeyRecordPrivateKey(const ConstTuple& value) const override;
    FilespaceKeyEntry DecodeFilespaceKeyEntry(const ConstTuple& key,
                                              const ConstTuple& value) const override;
    Tuple MakeSsoConfigKeyRecordKey() const override;
    Tuple EncodeSsoConfigKeyValue(const std::string& encryptedConfigKey) const override;
    std::string GetSsoConfigKeyValue(const ConstTuple& value) const override;
};

} // namespace Auth::V6
