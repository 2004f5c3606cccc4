#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalRecordData.h"
#include "KeyStore/Common/TupleRange.h"
#include "Session/Authentication/PrincipalKey.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <string>

namespace Auth::V6 {

// The layout of the principal key space (key space 6 of the metadata store): principal records
// (kind 1), memberships (3), SCRAM records (7) and principal change records (8), and the nested
// tuples of a principal record. The hub and every client share this format.
//
// Every operation is pure: it reads only its arguments. Nothing is validated: readers take
// elements by position without type checks, and reading past the end of a tuple throws
// std::out_of_range "elementIndex too big" (only the readers documented as accepting short records
// check the count first). Builders size all elements and allocate the result once. Thread-safe.
class PrincipalKeyValueHelperBase
{
public:
    virtual ~PrincipalKeyValueHelperBase() = default;

    // Ranges: (prefix, __min__) to (prefix, __max__), covering every key that extends the prefix.
    // (6): the whole key space.
    virtual TupleRange GetPrincipalSpaceRange() const = 0;
    // (6, 1): every principal record.
    virtual TupleRange GetPrincipalRecordsRange() const = 0;
    // (6, 3): every membership record.
    virtual TupleRange GetMembershipRecordsRange() const = 0;
    // (6, 3, user id): the memberships of one user, not those where the id is the group.
    virtual TupleRange GetUserMembershipRecordsRange(const boost::uuids::uuid& userId) const = 0;
    // (6, 7): every SCRAM record.
    virtual TupleRange GetScramRecordsRange() const = 0;
    // (6, 8, principal id): the change records of one principal.
    virtual TupleRange
    GetPrincipalChangeRecordsRange(const boost::uuids::uuid& principalId) const = 0;

    // Key tests: the element count of the kind (3 for principal and SCRAM keys, 4 for membership
    // and change keys), key space 6 and the kind; element types are not checked.
    virtual bool IsPrincipalRecordKey(const ConstTuple& key) const = 0;
    virtual bool IsMembershipRecordKey(const ConstTuple& key) const = 0;
    virtual bool IsScramRecordKey(const ConstTuple& key) const = 0;
    virtual bool IsPrincipalChangeRecordKey(const ConstTuple& key) const = 0;
    // Elements 0 and 1 of a key.
    virtual std::uint8_t GetKeySpace(const ConstTuple& key) const = 0;
    virtual std::uint8_t GetKeyKind(const ConstTuple& key) const = 0;

    // (6, 1, id).
    virtual Tuple MakePrincipalKey(const boost::uuids::uuid& principalId) const = 0;
    // (6, 3, user id, group id).
    virtual Tuple MakeMembershipKey(const boost::uuids::uuid& userId,
                                    const boost::uuids::uuid& groupId) const = 0;
    // (6, 8, id, node id).
    virtual Tuple MakePrincipalChangeKey(const boost::uuids::uuid& principalId,
                                         std::uint32_t nodeId) const = 0;

    // A password principal's value, fixed encoding: (uint8 type, text name, sub-tuple crypto
    // tuple, sub-tuple login info, text provider lower-cased). The name keeps its case.
    virtual Tuple MakePrincipalRecordValue(const std::string& name,
                                           const PrincipalCryptoData& crypto,
                                           const ConstTuple& loginInfo, PrincipalType type,
                                           const std::string& provider) const = 0;
    // The user form for a user, the group form for a group, the empty tuple for any other type.
    virtual Tuple MakePrincipalCryptoTuple(const PrincipalCryptoData& crypto,
                                           PrincipalType type) const = 0;
    // (key group, escrow, bytes config key, bytes admin field), fixed encoding; the key group is
    // (bytes public key, bytes password-protected key, sub-tuple SSO-protected key) and the
    // escrow (bytes IV, bytes cipher text).
    virtual Tuple MakeUserCryptoTuple(const PrincipalCryptoData& crypto) const = 0;
    // (key group, escrow), fixed encoding.
    virtual Tuple MakeGroupCryptoTuple(const PrincipalCryptoData& crypto) const = 0;
    // (text group private key): the plain content of a membership value.
    virtual Tuple MakeGroupKeyTuple(const SecureString& groupPrivateKey) const = 0;

    // (6, 7, id).
    virtual Tuple MakeScramKey(const boost::uuids::uuid& principalId) const = 0;
    // (text stored key, text salt, uint32 iterations), adaptive encoding.
    virtual Tuple EncodeScramValue(const ScramRecordData& scram) const = 0;
    virtual boost::uuids::uuid GetScramKeyPrincipalId(const ConstTuple& key) const = 0;
    virtual ScramRecordData DecodeScramValue(const ConstTuple& value) const = 0;

    // Copies of element 5 (plain login info of SSO principals) and element 3 (login info,
    // encrypted unless the provider is exactly "sso").
    virtual Tuple GetPrincipalRecordPlainLoginInfo(const ConstTuple& value) const = 0;
    virtual Tuple GetPrincipalRecordLoginInfo(const ConstTuple& value) const = 0;
    // Replace element 5, respectively element 3, of the value with the sub-tuple.
    virtual void SetPrincipalRecordPlainLoginInfo(const ConstTuple& loginInfo,
                                                  Tuple& value) const = 0;
    virtual void SetPrincipalRecordLoginInfo(const ConstTuple& loginInfo, Tuple& value) const = 0;
    // The login-info tuple: (bytes first text, bytes second text, uint8 flag), each __empty__
    // when absent. Decoding accepts a tuple of fewer elements and leaves the missing fields
    // absent.
    virtual PrincipalLoginInfo DecodeLoginInfo(const ConstTuple& loginInfo) const = 0;
    virtual void EncodeLoginInfo(const PrincipalLoginInfo& info, Tuple& out) const = 0;

    // Whether the value's crypto tuple (element 2) has at least one byte.
    virtual bool HasPrincipalRecordCrypto(const ConstTuple& value) const = 0;
    // The crypto tuple's fields; all empty when the crypto tuple is empty, the SSO-protected key
    // empty for a two-element key group, config key and admin field empty for the group form.
    virtual PrincipalCryptoData GetPrincipalRecordCrypto(const ConstTuple& value) const = 0;
    virtual void SetPrincipalRecordCrypto(const ConstTuple& crypto, Tuple& value) const = 0;
    // Replaces the password-protected private key inside the crypto tuple.
    virtual void SetPrincipalRecordPasswordKey(const std::string& passwordPrivateKey,
                                               Tuple& value) const = 0;
    // Element 3 of the crypto tuple; the empty text when the crypto tuple has fewer than four.
    virtual std::string GetPrincipalRecordAdminField(const ConstTuple& value) const = 0;
    virtual void SetPrincipalRecordAdminField(const std::string& adminField,
                                              Tuple& value) const = 0;

    virtual PrincipalType GetPrincipalRecordType(const ConstTuple& value) const = 0;
    // Element 4; the empty text for a value of at most four elements.
    virtual std::string GetPrincipalRecordProvider(const ConstTuple& value) const = 0;
    virtual std::string GetPrincipalRecordName(const ConstTuple& value) const = 0;
    // Replaces element 1 with the name, unchanged.
    virtual void SetPrincipalRecordName(const std::string& name, Tuple& value) const = 0;

    // Element 2 of a principal key, elements 2 and 3 of a membership key.
    virtual boost::uuids::uuid GetPrincipalRecordId(const ConstTuple& key) const = 0;
    virtual boost::uuids::uuid GetMembershipUserId(const ConstTuple& key) const = 0;
    virtual boost::uuids::uuid GetMembershipGroupId(const ConstTuple& key) const = 0;
    // Name, provider and type of a principal value.
    virtual Auth::PrincipalKey GetPrincipalRecordKey(const ConstTuple& value) const = 0;
    // Element 0 of a decrypted membership value: the group's private key.
    virtual SecureString GetGroupKeyFromTuple(const ConstTuple& groupKeyTuple) const = 0;
    // Elements 2 and 3 of a principal change key.
    virtual boost::uuids::uuid GetChangeRecordPrincipalId(const ConstTuple& key) const = 0;
    virtual std::uint32_t GetChangeRecordNodeId(const ConstTuple& key) const = 0;
};

} // namespace Auth::V6
