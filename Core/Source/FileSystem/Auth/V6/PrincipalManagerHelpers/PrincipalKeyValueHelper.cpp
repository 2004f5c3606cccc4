#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"

#include "Common/Unicode/CaseFolding.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"

#include <array>
#include <span>

namespace Auth::V6 {

namespace {

constexpr std::uint8_t PrincipalSpace = 6;
constexpr std::uint8_t PrincipalKind = 1;
constexpr std::uint8_t MembershipKind = 3;
constexpr std::uint8_t SsoKeyKind = 4;
constexpr std::uint8_t SsoConfigKeyKind = 5;
constexpr std::uint8_t FilespaceKeyEntryKind = 6;
constexpr std::uint8_t ScramKind = 7;
constexpr std::uint8_t PrincipalChangeKind = 8;

// Element positions of a principal value.
constexpr std::uint64_t ValueTypeIndex = 0;
constexpr std::uint64_t ValueNameIndex = 1;
constexpr std::uint64_t ValueCryptoIndex = 2;
constexpr std::uint64_t ValueLoginInfoIndex = 3;
constexpr std::uint64_t ValueProviderIndex = 4;
constexpr std::uint64_t ValuePlainLoginInfoIndex = 5;

// Element positions of the crypto tuple and of its key group.
constexpr std::uint64_t CryptoKeyGroupIndex = 0;
constexpr std::uint64_t CryptoEscrowIndex = 1;
constexpr std::uint64_t CryptoConfigKeyIndex = 2;
constexpr std::uint64_t CryptoAdminFieldIndex = 3;
constexpr std::uint64_t KeyGroupPasswordKeyIndex = 1;

TupleElement PrincipalBytes(const std::string& bytes)
{
    return TupleElement::FromMemRange(MemRange(bytes.data(), bytes.size()));
}

TupleElement PrincipalBytes(const MemRange& bytes)
{
    return TupleElement::FromMemRange(bytes);
}

// Texts are stored as their bytes, never checked; readers accept a text or a byte range.
std::string PrincipalText(const TupleElement& element)
{
    return KvHelperSupport::PayloadString(element);
}

SecureString PrincipalSecureText(const TupleElement& element)
{
    const MemRange bytes = KvHelperSupport::Payload(element);
    return bytes.GetSize() == 0 ? SecureString() : SecureString(bytes.GetData(), bytes.GetSize());
}

Tuple CopyOfTuple(const ConstTuple& tuple)
{
    Tuple copy;
    copy.Assign(tuple);
    return copy;
}

ConstTuple NestedTuple(const ConstTuple& tuple, std::uint64_t index)
{
    return KvHelperSupport::AsTuple(tuple.Get(index));
}

Tuple PrincipalBuild(std::span<const TupleElement> elements, bool adaptive)
{
    return BuildTuple(elements, adaptive);
}

TupleRange PrincipalPrefixRange(const Tuple& prefix)
{
    return KvHelperSupport::MakePrefixRange(prefix);
}

bool HasPrincipalKeyShape(const ConstTuple& key, std::uint64_t count, std::uint8_t kind)
{
    return key.Count() == count && KvHelperSupport::LowByte(key.Get(0)) == PrincipalSpace &&
           KvHelperSupport::LowByte(key.Get(1)) == kind;
}

Tuple EncodeEncryptedPair(const EncryptedData& data)
{
    const std::array elements = {PrincipalBytes(data.iv),
                                 PrincipalBytes(data.ciphertext.GetMemRange())};
    return PrincipalBuild(elements, true);
}

EncryptedData DecodeEncryptedPair(const ConstTuple& pair)
{
    EncryptedData data;
    data.iv = PrincipalText(pair.Get(0));
    data.ciphertext = MutableBuffer(KvHelperSupport::Payload(pair.Get(1)));
    return data;
}

Tuple MakeKeyGroupTuple(const PrincipalCryptoData& crypto)
{
    // The SSO-protected key is written even when empty, so every key group has three elements.
    const std::array elements = {PrincipalBytes(crypto.publicKey),
                                 PrincipalBytes(crypto.passwordPrivateKey),
                                 TupleElement::FromConstTuple(crypto.ssoPrivateKey)};
    return PrincipalBuild(elements, false);
}

Tuple MakeEscrowTuple(const PrincipalCryptoData& crypto)
{
    const std::array elements = {PrincipalBytes(crypto.escrowIv),
                                 PrincipalBytes(crypto.escrowCipherText.GetMemRange())};
    return PrincipalBuild(elements, false);
}

void SetLoginInfoField(Tuple& out, std::uint64_t index, const std::optional<SecureString>& text)
{
    out.Set(index, text ? TupleElement::FromMemRange(MemRange(text->data(), text->size()))
                        : TupleElement::Empty());
}

std::optional<SecureString> LoginInfoField(const ConstTuple& loginInfo, std::uint64_t index)
{
    const TupleElement element = loginInfo.Get(index);
    if (element.GetType() == TupleElementType::Empty)
    {
        return std::nullopt;
    }
    return PrincipalSecureText(element);
}

// Replaces one element of the crypto tuple of the value, moving the elements behind it.
void SetCryptoElement(std::uint64_t index, const TupleElement& element, Tuple& value)
{
    Tuple crypto = CopyOfTuple(NestedTuple(value, ValueCryptoIndex));
    crypto.Set(index, element);
    value.Set(ValueCryptoIndex, TupleElement::FromConstTuple(crypto));
}

} // namespace

TupleRange PrincipalKeyValueHelper::GetPrincipalSpaceRange() const
{
    return PrincipalPrefixRange(MakeTuple(PrincipalSpace));
}

TupleRange PrincipalKeyValueHelper::GetPrincipalRecordsRange() const
{
    return PrincipalPrefixRange(MakeTuple(PrincipalSpace, PrincipalKind));
}

TupleRange PrincipalKeyValueHelper::GetMembershipRecordsRange() const
{
    return PrincipalPrefixRange(MakeTuple(PrincipalSpace, MembershipKind));
}

TupleRange
PrincipalKeyValueHelper::GetUserMembershipRecordsRange(const boost::uuids::uuid& userId) const
{
    return PrincipalPrefixRange(MakeTuple(PrincipalSpace, MembershipKind, userId));
}

TupleRange PrincipalKeyValueHelper::GetScramRecordsRange() const
{
    return PrincipalPrefixRange(MakeAdaptiveTuple(PrincipalSpace, ScramKind));
}

TupleRange
PrincipalKeyValueHelper::GetPrincipalChangeRecordsRange(const boost::uuids::uuid& principalId) const
{
    return PrincipalPrefixRange(
        MakeAdaptiveTuple(PrincipalSpace, PrincipalChangeKind, principalId));
}

bool PrincipalKeyValueHelper::IsPrincipalRecordKey(const ConstTuple& key) const
{
    return HasPrincipalKeyShape(key, 3, PrincipalKind);
}

bool PrincipalKeyValueHelper::IsMembershipRecordKey(const ConstTuple& key) const
{
    return HasPrincipalKeyShape(key, 4, MembershipKind);
}

bool PrincipalKeyValueHelper::IsScramRecordKey(const ConstTuple& key) const
{
    return HasPrincipalKeyShape(key, 3, ScramKind);
}

bool PrincipalKeyValueHelper::IsPrincipalChangeRecordKey(const ConstTuple& key) const
{
    return HasPrincipalKeyShape(key, 4, PrincipalChangeKind);
}

std::uint8_t PrincipalKeyValueHelper::GetKeySpace(const ConstTuple& key) const
{
    return KvHelperSupport::LowByte(key.Get(0));
}

std::uint8_t PrincipalKeyValueHelper::GetKeyKind(const ConstTuple& key) const
{
    return KvHelperSupport::LowByte(key.Get(1));
}

Tuple PrincipalKeyValueHelper::MakePrincipalKey(const boost::uuids::uuid& principalId) const
{
    return MakeTuple(PrincipalSpace, PrincipalKind, principalId);
}

Tuple PrincipalKeyValueHelper::MakeMembershipKey(const boost::uuids::uuid& userId,
                                                 const boost::uuids::uuid& groupId) const
{
    return MakeTuple(PrincipalSpace, MembershipKind, userId, groupId);
}

Tuple PrincipalKeyValueHelper::MakePrincipalChangeKey(const boost::uuids::uuid& principalId,
                                                      std::uint32_t nodeId) const
{
    return MakeAdaptiveTuple(PrincipalSpace, PrincipalChangeKind, principalId, nodeId);
}

Tuple PrincipalKeyValueHelper::MakePrincipalRecordValue(const std::string& name,
                                                        const PrincipalCryptoData& crypto,
                                                        const ConstTuple& loginInfo,
                                                        PrincipalType type,
                                                        const std::string& provider) const
{
    const Tuple cryptoTuple = MakePrincipalCryptoTuple(crypto, type);
    const std::string lowerProvider = ToLowerUtf8(provider);
    const std::array elements = {TupleElement::FromUInt8(type), TupleElement::FromString(name),
                                 TupleElement::FromConstTuple(cryptoTuple),
                                 TupleElement::FromConstTuple(loginInfo),
                                 TupleElement::FromString(lowerProvider)};
    return PrincipalBuild(elements, false);
}

Tuple PrincipalKeyValueHelper::MakePrincipalCryptoTuple(const PrincipalCryptoData& crypto,
                                                        PrincipalType type) const
{
    switch (type)
    {
    case UserPrincipalType:
        return MakeUserCryptoTuple(crypto);
    case GroupPrincipalType:
        return MakeGroupCryptoTuple(crypto);
    default:
        return Tuple();
    }
}

Tuple PrincipalKeyValueHelper::MakeUserCryptoTuple(const PrincipalCryptoData& crypto) const
{
    const Tuple keyGroup = MakeKeyGroupTuple(crypto);
    const Tuple escrow = MakeEscrowTuple(crypto);
    const std::array elements = {
        TupleElement::FromConstTuple(keyGroup), TupleElement::FromConstTuple(escrow),
        PrincipalBytes(crypto.configKey), PrincipalBytes(crypto.adminField)};
    return PrincipalBuild(elements, false);
}

Tuple PrincipalKeyValueHelper::MakeGroupCryptoTuple(const PrincipalCryptoData& crypto) const
{
    const Tuple keyGroup = MakeKeyGroupTuple(crypto);
    const Tuple escrow = MakeEscrowTuple(crypto);
    const std::array elements = {TupleElement::FromConstTuple(keyGroup),
                                 TupleElement::FromConstTuple(escrow)};
    return PrincipalBuild(elements, false);
}

Tuple PrincipalKeyValueHelper::MakeGroupKeyTuple(const SecureString& groupPrivateKey) const
{
    const std::array elements = {
        TupleElement::FromText(MemRange(groupPrivateKey.data(), groupPrivateKey.size()))};
    return PrincipalBuild(elements, false);
}

Tuple PrincipalKeyValueHelper::MakeScramKey(const boost::uuids::uuid& principalId) const
{
    return MakeAdaptiveTuple(PrincipalSpace, ScramKind, principalId);
}

Tuple PrincipalKeyValueHelper::EncodeScramValue(const ScramRecordData& scram) const
{
    const std::array elements = {TupleElement::FromString(scram.storedKey),
                                 TupleElement::FromString(scram.salt),
                                 TupleElement::FromUInt32(scram.iterations)};
    return PrincipalBuild(elements, true);
}

boost::uuids::uuid PrincipalKeyValueHelper::GetScramKeyPrincipalId(const ConstTuple& key) const
{
    return key.Get(2).AsUuid();
}

ScramRecordData PrincipalKeyValueHelper::DecodeScramValue(const ConstTuple& value) const
{
    ScramRecordData scram;
    scram.storedKey = PrincipalText(value.Get(0));
    scram.salt = PrincipalText(value.Get(1));
    scram.iterations = static_cast<std::uint32_t>(value.Get(2).GetWord());
    return scram;
}

Tuple PrincipalKeyValueHelper::GetPrincipalRecordPlainLoginInfo(const ConstTuple& value) const
{
    return CopyOfTuple(NestedTuple(value, ValuePlainLoginInfoIndex));
}

Tuple PrincipalKeyValueHelper::GetPrincipalRecordLoginInfo(const ConstTuple& value) const
{
    return CopyOfTuple(NestedTuple(value, ValueLoginInfoIndex));
}

void PrincipalKeyValueHelper::SetPrincipalRecordPlainLoginInfo(const ConstTuple& loginInfo,
                                                               Tuple& value) const
{
    value.Set(ValuePlainLoginInfoIndex, TupleElement::FromConstTuple(loginInfo));
}

void PrincipalKeyValueHelper::SetPrincipalRecordLoginInfo(const ConstTuple& loginInfo,
                                                          Tuple& value) const
{
    value.Set(ValueLoginInfoIndex, TupleElement::FromConstTuple(loginInfo));
}

PrincipalLoginInfo PrincipalKeyValueHelper::DecodeLoginInfo(const ConstTuple& loginInfo) const
{
    PrincipalLoginInfo info;
    const std::uint64_t count = loginInfo.Count();
    if (count > 0)
    {
        info.firstText = LoginInfoField(loginInfo, 0);
    }
    if (count > 1)
    {
        info.secondText = LoginInfoField(loginInfo, 1);
    }
    if (count > 2)
    {
        const TupleElement flag = loginInfo.Get(2);
        if (flag.GetType() != TupleElementType::Empty)
        {
            info.passwordChangeRequired = flag.GetWord() != 0;
        }
    }
    return info;
}

void PrincipalKeyValueHelper::EncodeLoginInfo(const PrincipalLoginInfo& info, Tuple& out) const
{
    SetLoginInfoField(out, 0, info.firstText);
    SetLoginInfoField(out, 1, info.secondText);
    out.Set(2, info.passwordChangeRequired
                   ? TupleElement::FromUInt8(*info.passwordChangeRequired ? 1 : 0)
                   : TupleElement::Empty());
}

bool PrincipalKeyValueHelper::HasPrincipalRecordCrypto(const ConstTuple& value) const
{
    return !NestedTuple(value, ValueCryptoIndex).IsEmpty();
}

PrincipalCryptoData PrincipalKeyValueHelper::GetPrincipalRecordCrypto(const ConstTuple& value) const
{
    PrincipalCryptoData crypto;
    const ConstTuple cryptoTuple = NestedTuple(value, ValueCryptoIndex);
    if (cryptoTuple.IsEmpty())
    {
        return crypto;
    }
    const ConstTuple keyGroup = NestedTuple(cryptoTuple, CryptoKeyGroupIndex);
    crypto.publicKey = PrincipalText(keyGroup.Get(0));
    crypto.passwordPrivateKey = PrincipalText(keyGroup.Get(1));
    if (keyGroup.Count() > 2)
    {
        crypto.ssoPrivateKey = CopyOfTuple(NestedTuple(keyGroup, 2));
    }
    const ConstTuple escrow = NestedTuple(cryptoTuple, CryptoEscrowIndex);
    crypto.escrowIv = PrincipalText(escrow.Get(0));
    crypto.escrowCipherText = MutableBuffer(KvHelperSupport::Payload(escrow.Get(1)));
    if (cryptoTuple.Count() > 3)
    {
        crypto.configKey = PrincipalText(cryptoTuple.Get(CryptoConfigKeyIndex));
        crypto.adminField = PrincipalText(cryptoTuple.Get(CryptoAdminFieldIndex));
    }
    return crypto;
}

void PrincipalKeyValueHelper::SetPrincipalRecordCrypto(const ConstTuple& crypto, Tuple& value) const
{
    value.Set(ValueCryptoIndex, TupleElement::FromConstTuple(crypto));
}

void PrincipalKeyValueHelper::SetPrincipalRecordPasswordKey(const std::string& passwordPrivateKey,
                                                            Tuple& value) const
{
    Tuple keyGroup =
        CopyOfTuple(NestedTuple(NestedTuple(value, ValueCryptoIndex), CryptoKeyGroupIndex));
    keyGroup.Set(KeyGroupPasswordKeyIndex, PrincipalBytes(passwordPrivateKey));
    SetCryptoElement(CryptoKeyGroupIndex, TupleElement::FromConstTuple(keyGroup), value);
}

std::string PrincipalKeyValueHelper::GetPrincipalRecordAdminField(const ConstTuple& value) const
{
    const ConstTuple cryptoTuple = NestedTuple(value, ValueCryptoIndex);
    if (cryptoTuple.Count() < 4)
    {
        return std::string();
    }
    return PrincipalText(cryptoTuple.Get(CryptoAdminFieldIndex));
}

void PrincipalKeyValueHelper::SetPrincipalRecordAdminField(const std::string& adminField,
                                                           Tuple& value) const
{
    SetCryptoElement(CryptoAdminFieldIndex, PrincipalBytes(adminField), value);
}

PrincipalType PrincipalKeyValueHelper::GetPrincipalRecordType(const ConstTuple& value) const
{
    return KvHelperSupport::LowByte(value.Get(ValueTypeIndex));
}

std::string PrincipalKeyValueHelper::GetPrincipalRecordProvider(const ConstTuple& value) const
{
    if (value.Count() <= ValueProviderIndex)
    {
        return std::string();
    }
    return PrincipalText(value.Get(ValueProviderIndex));
}

std::string PrincipalKeyValueHelper::GetPrincipalRecordName(const ConstTuple& value) const
{
    return PrincipalText(value.Get(ValueNameIndex));
}

void PrincipalKeyValueHelper::SetPrincipalRecordName(const std::string& name, Tuple& value) const
{
    value.Set(ValueNameIndex, TupleElement::FromString(name));
}

boost::uuids::uuid PrincipalKeyValueHelper::GetPrincipalRecordId(const ConstTuple& key) const
{
    return key.Get(2).AsUuid();
}

boost::uuids::uuid PrincipalKeyValueHelper::GetMembershipUserId(const ConstTuple& key) const
{
    return key.Get(2).AsUuid();
}

boost::uuids::uuid PrincipalKeyValueHelper::GetMembershipGroupId(const ConstTuple& key) const
{
    return key.Get(3).AsUuid();
}

Auth::PrincipalKey PrincipalKeyValueHelper::GetPrincipalRecordKey(const ConstTuple& value) const
{
    Auth::PrincipalKey key;
    key.name = GetPrincipalRecordName(value);
    key.provider = GetPrincipalRecordProvider(value);
    key.kind = GetPrincipalRecordType(value);
    return key;
}

SecureString PrincipalKeyValueHelper::GetGroupKeyFromTuple(const ConstTuple& groupKeyTuple) const
{
    return PrincipalSecureText(groupKeyTuple.Get(0));
}

boost::uuids::uuid PrincipalKeyValueHelper::GetChangeRecordPrincipalId(const ConstTuple& key) const
{
    return key.Get(2).AsUuid();
}

std::uint32_t PrincipalKeyValueHelper::GetChangeRecordNodeId(const ConstTuple& key) const
{
    return static_cast<std::uint32_t>(key.Get(3).GetWord());
}

Tuple PrincipalKeyValueHelper::MakeSsoPrincipalRecordValue(const std::string& name,
                                                           const ConstTuple& loginInfo,
                                                           PrincipalType type,
                                                           const std::string& provider) const
{
    const std::string lowerProvider = ToLowerUtf8(provider);
    const std::array elements = {TupleElement::FromUInt8(type),
                                 TupleElement::FromString(name),
                                 TupleElement::FromConstTuple(ConstTuple()),
                                 TupleElement::FromConstTuple(ConstTuple()),
                                 TupleElement::FromString(lowerProvider),
                                 TupleElement::FromConstTuple(loginInfo)};
    return PrincipalBuild(elements, true);
}

Tuple PrincipalKeyValueHelper::MakeSsoMembershipValue() const
{
    return Tuple();
}

Tuple PrincipalKeyValueHelper::MakeSsoKeyRecordKey() const
{
    return MakeAdaptiveTuple(PrincipalSpace, SsoKeyKind);
}

Tuple PrincipalKeyValueHelper::EncodeSsoKeyRecordValue(const std::string& publicKey,
                                                       const EncryptedData& privateKey) const
{
    const Tuple pair = EncodeEncryptedPair(privateKey);
    const std::array elements = {PrincipalBytes(publicKey), TupleElement::FromConstTuple(pair)};
    return PrincipalBuild(elements, true);
}

Tuple PrincipalKeyValueHelper::MakeFilespaceKeyEntryKey(const boost::uuids::uuid& entryId) const
{
    return MakeAdaptiveTuple(PrincipalSpace, FilespaceKeyEntryKind, entryId);
}

bool PrincipalKeyValueHelper::IsFilespaceKeyEntryKey(const ConstTuple& key) const
{
    const TupleElement space = key.Get(0);
    const TupleElement kind = key.Get(1);
    return space.GetType() == TupleElementType::UInt8 && space.GetWord() == PrincipalSpace &&
           kind.GetWord() == FilespaceKeyEntryKind;
}

TupleRange PrincipalKeyValueHelper::GetFilespaceKeyEntriesRange() const
{
    return PrincipalPrefixRange(MakeAdaptiveTuple(PrincipalSpace, FilespaceKeyEntryKind));
}

Tuple PrincipalKeyValueHelper::EncodeFilespaceKeyEntryValue(const EncryptedData& key,
                                                            std::uint64_t number) const
{
    const Tuple pair = EncodeEncryptedPair(key);
    const std::array elements = {TupleElement::FromConstTuple(pair),
                                 TupleElement::FromUInt64(number)};
    return PrincipalBuild(elements, true);
}

EncryptedData PrincipalKeyValueHelper::GetFilespaceKeyEntryCipher(const ConstTuple& value) const
{
    return DecodeEncryptedPair(NestedTuple(value, 0));
}

Tuple PrincipalKeyValueHelper::MakeSsoProtectedKeyTuple(const SecureString& privateKey) const
{
    const std::array elements = {
        TupleElement::FromMemRange(MemRange(privateKey.data(), privateKey.size()))};
    return PrincipalBuild(elements, true);
}

SecureString PrincipalKeyValueHelper::GetSsoProtectedKeyFromTuple(const ConstTuple& keyTuple) const
{
    return PrincipalSecureText(keyTuple.Get(0));
}

std::string PrincipalKeyValueHelper::GetSsoKeyRecordPublicKey(const ConstTuple& value) const
{
    return PrincipalText(value.Get(0));
}

EncryptedData PrincipalKeyValueHelper::GetSsoKeyRecordPrivateKey(const ConstTuple& value) const
{
    return DecodeEncryptedPair(NestedTuple(value, 1));
}

FilespaceKeyEntry PrincipalKeyValueHelper::DecodeFilespaceKeyEntry(const ConstTuple& key,
                                                                   const ConstTuple& value) const
{
    FilespaceKeyEntry entry;
    entry.id = key.Get(2).AsUuid();
    entry.number = value.Get(1).GetWord();
    entry.key = GetFilespaceKeyEntryCipher(value);
    return entry;
}

Tuple PrincipalKeyValueHelper::MakeSsoConfigKeyRecordKey() const
{
    return MakeAdaptiveTuple(PrincipalSpace, SsoConfigKeyKind);
}

Tuple PrincipalKeyValueHelper::EncodeSsoConfigKeyValue(const std::string& encryptedConfigKey) const
{
    const std::array elements = {PrincipalBytes(encryptedConfigKey)};
    return PrincipalBuild(elements, true);
}

std::string PrincipalKeyValueHelper::GetSsoConfigKeyValue(const ConstTuple& value) const
{
    return PrincipalText(value.Get(0));
}

} // namespace Auth::V6
