/*
 * Fixes the stored form of principal, membership, SCRAM, change and key records. Builders turn
 * fields into tuples, readers take them apart again, and setters replace one field inside an
 * existing tuple. Round trips run over two encodings of the same elements, while two tests compare
 * raw bytes, which shows a change of layout even when builder and reader change together. Further
 * tests cover short records, keys of another kind, and key ranges in a store that also holds their
 * neighbours.
 */
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"

#include "Common/ThrownMessage.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <stdexcept>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace PrincipalKeyValueHelperTestLocal {
namespace {

using namespace Auth::V6;

// At namespace scope, so the lambdas in the tables can use it without a capture; const, so they
// can call none but its const methods.
const PrincipalKeyValueHelper helper;

// Fills the id with consecutive values from the seed on, so Id(1) holds 1 to 16. No two bytes are
// equal, and a shifted, reordered or shortened id is noticed. The cast wraps a sum above 255.
boost::uuids::uuid Id(std::uint8_t seed)
{
    boost::uuids::uuid id{};
    for (std::size_t i = 0; i < id.size(); ++i)
    {
        id.data[i] = static_cast<std::uint8_t>(seed + i);
    }
    return id;
}

// Copies the encoded form, for the tests in which the encoding itself matters and not just the
// elements.
std::vector<std::uint8_t> Bytes(const ConstTuple& tuple)
{
    return std::vector<std::uint8_t>(tuple.GetData(), tuple.GetData() + tuple.GetSize());
}

// Uses the size and not a terminator, so zero bytes inside the buffer stay in the text.
std::string Text(const MutableBuffer& buffer)
{
    return std::string(buffer.GetBegin(), buffer.GetSize());
}

// The same elements written again with the fixed or the adaptive writer, nested tuples included,
// so that every reader can be run over both encodings of one value.
class Reencoder
{
public:
    // Walks the elements and writes them again with the chosen writer. For a nested tuple it calls
    // itself first and puts the finished inner tuple in the list, so inner and outer tuples end up
    // in the same encoding at each depth.
    Tuple Reencode(const ConstTuple& tuple, bool adaptive)
    {
        std::vector<TupleElement> elements;
        for (TupleElementIterator it(tuple); !it.IsEnd(); it.Next())
        {
            const TupleElement element = it.Get();
            if (element.GetType() == TupleElementType::Tuple)
            {
                nested.push_back(Reencode(ConstTuple(element.AsMemRange()), adaptive));
                // Made from the tuple held in nested, not from a temporary, so its bytes are still
                // there when BuildTuple runs.
                elements.push_back(TupleElement::FromConstTuple(nested.back()));
            }
            else
            {
                elements.push_back(element);
            }
        }
        return BuildTuple(elements, adaptive);
    }

private:
    // Keeps the rebuilt inner tuples alive while the outer one is built. In a deque, push_back
    // leaves references to the elements valid, even during the nested calls; a vector could move
    // them as it grows.
    std::deque<Tuple> nested;
};

// Every field set, with bytes a text reader must keep: a zero byte and non-ASCII.
PrincipalCryptoData FullCrypto()
{
    PrincipalCryptoData crypto;
    crypto.publicKey = "-----BEGIN PUBLIC KEY-----";
    // The explicit length 6 counts the zero byte after "pw"; without it the text would end there.
    // The 3 in the next line does the same for the cipher text.
    crypto.passwordPrivateKey = std::string("pw\0key", 6);
    crypto.escrowCipherText = MutableBuffer(MemRange(std::string_view("\x01\x00\xff", 3)));
    crypto.escrowIv = "iv-12-bytes!";
    crypto.configKey = "config\xc3\xa4";
    crypto.adminField = "admin";
    // Two elements, so a reader that kept just the first block would be noticed.
    crypto.ssoPrivateKey = MakeTuple(std::string("sso-block-1"), std::string("sso-block-2"));
    return crypto;
}

// Goes field by field, so that a failure names the field. The SSO key is itself a tuple and is
// compared with Compare, where 0 means equal, since the two sides may be encoded differently.
void ExpectCrypto(const PrincipalCryptoData& expected, const PrincipalCryptoData& actual)
{
    EXPECT_EQ(expected.publicKey, actual.publicKey);
    EXPECT_EQ(expected.passwordPrivateKey, actual.passwordPrivateKey);
    EXPECT_EQ(Text(expected.escrowCipherText), Text(actual.escrowCipherText));
    EXPECT_EQ(expected.escrowIv, actual.escrowIv);
    EXPECT_EQ(expected.configKey, actual.configKey);
    EXPECT_EQ(expected.adminField, actual.adminField);
    EXPECT_EQ(0, expected.ssoPrivateKey.Compare(actual.ssoPrivateKey))
        << expected.ssoPrivateKey << " vs " << actual.ssoPrivateKey;
}

// EncodeLoginInfo writes into its second argument; returning the tuple lets a call stand inside
// another call.
Tuple LoginInfoTuple(const PrincipalLoginInfo& info)
{
    Tuple tuple;
    helper.EncodeLoginInfo(info, tuple);
    return tuple;
}

// The second text stays absent between two fields that are set, so a reader that skipped the gap
// would put the flag in the wrong place.
PrincipalLoginInfo SomeLoginInfo()
{
    PrincipalLoginInfo info;
    info.firstText = SecureString("first");
    info.passwordChangeRequired = true;
    return info;
}

// Compares the optionals themselves, so an absent text and an empty one count as different.
void ExpectLoginInfo(const PrincipalLoginInfo& expected, const PrincipalLoginInfo& actual)
{
    EXPECT_EQ(expected.firstText, actual.firstText);
    EXPECT_EQ(expected.secondText, actual.secondText);
    EXPECT_EQ(expected.passwordChangeRequired, actual.passwordChangeRequired);
}

// Pairs a builder with the checks on its output. The check runs on three encodings of one value,
// so it has to go through the readers and not look at raw bytes.
struct RoundTripCase
{
    const char* name;
    std::function<Tuple()> build;
    std::function<void(const ConstTuple&)> check;
};

// Each builder's output goes through its readers as built and re-encoded with either writer.
TEST(PrincipalKeyValueHelperTest, EveryBuilderRoundTripsThroughItsReadersInBothEncodings)
{
    const std::vector<RoundTripCase> cases = {
        {"user principal value",
         [] {
             // The provider is given in mixed case and must come back as azure, while the name
             // keeps its capital letter.
             return helper.MakePrincipalRecordValue("Alice", FullCrypto(),
                                                    LoginInfoTuple(SomeLoginInfo()), 0, "AzURE");
         },
         [](const ConstTuple& value) {
             EXPECT_EQ(0, helper.GetPrincipalRecordType(value));
             EXPECT_EQ("Alice", helper.GetPrincipalRecordName(value));
             EXPECT_EQ("azure", helper.GetPrincipalRecordProvider(value));
             // The combined key has to agree with the single readers above; type 0 in the record
             // is the user type in the key.
             const Auth::PrincipalKey key = helper.GetPrincipalRecordKey(value);
             EXPECT_EQ("Alice", key.name);
             EXPECT_EQ("azure", key.provider);
             EXPECT_EQ(Auth::UserPrincipalType, key.kind);
             EXPECT_TRUE(helper.HasPrincipalRecordCrypto(value));
             ExpectCrypto(FullCrypto(), helper.GetPrincipalRecordCrypto(value));
             EXPECT_EQ("admin", helper.GetPrincipalRecordAdminField(value));
             ExpectLoginInfo(SomeLoginInfo(),
                             helper.DecodeLoginInfo(helper.GetPrincipalRecordLoginInfo(value)));
         }},
        {"group principal value",
         [] { return helper.MakePrincipalRecordValue("Staff", FullCrypto(), Tuple(), 1, ""); },
         [](const ConstTuple& value) {
             EXPECT_EQ(1, helper.GetPrincipalRecordType(value));
             EXPECT_EQ("", helper.GetPrincipalRecordProvider(value));
             // The crypto tuple of a group holds the key group and the escrow but no config key or
             // admin field. The builder is given both and drops them, so they are cleared in the
             // expectation.
             PrincipalCryptoData expected = FullCrypto();
             expected.configKey.clear();
             expected.adminField.clear();
             ExpectCrypto(expected, helper.GetPrincipalRecordCrypto(value));
             EXPECT_EQ("", helper.GetPrincipalRecordAdminField(value));
             EXPECT_TRUE(helper.GetPrincipalRecordLoginInfo(value).IsEmpty());
         }},
        {"SSO principal value",
         [] {
             return helper.MakeSsoPrincipalRecordValue("Bob@Example",
                                                       LoginInfoTuple(SomeLoginInfo()), 0, "SSO");
         },
         [](const ConstTuple& value) {
             EXPECT_EQ("Bob@Example", helper.GetPrincipalRecordName(value));
             EXPECT_EQ("sso", helper.GetPrincipalRecordProvider(value));
             // An SSO principal starts without a key pair, and its crypto data reads as a
             // default-built object instead of throwing.
             EXPECT_FALSE(helper.HasPrincipalRecordCrypto(value));
             ExpectCrypto(PrincipalCryptoData(), helper.GetPrincipalRecordCrypto(value));
             // The login info of an SSO principal is stored in an element of its own; the one that
             // a password principal uses stays empty.
             EXPECT_TRUE(helper.GetPrincipalRecordLoginInfo(value).IsEmpty());
             ExpectLoginInfo(SomeLoginInfo(), helper.DecodeLoginInfo(
                                                  helper.GetPrincipalRecordPlainLoginInfo(value)));
         }},
        {"principal key", [] { return helper.MakePrincipalKey(Id(1)); },
         [](const ConstTuple& key) {
             EXPECT_TRUE(helper.IsPrincipalRecordKey(key));
             // A key starts with its space, 6, and its kind, 1 for a principal; the id comes
             // third.
             EXPECT_EQ(6, helper.GetKeySpace(key));
             EXPECT_EQ(1, helper.GetKeyKind(key));
             EXPECT_EQ(Id(1), helper.GetPrincipalRecordId(key));
         }},
        {"membership key", [] { return helper.MakeMembershipKey(Id(1), Id(50)); },
         [](const ConstTuple& key) {
             EXPECT_TRUE(helper.IsMembershipRecordKey(key));
             // The two sides have different ids, so a swap of user and group would show.
             EXPECT_EQ(Id(1), helper.GetMembershipUserId(key));
             EXPECT_EQ(Id(50), helper.GetMembershipGroupId(key));
         }},
        {"SCRAM key", [] { return helper.MakeScramKey(Id(9)); },
         [](const ConstTuple& key) {
             EXPECT_TRUE(helper.IsScramRecordKey(key));
             EXPECT_EQ(Id(9), helper.GetScramKeyPrincipalId(key));
         }},
        {"SCRAM value",
         [] {
             // The lengths 8 and 6 keep the zero bytes inside the stored key and at both ends of
             // the salt.
             return helper.EncodeScramValue(
                 {std::string("\x7f\0stored", 8), std::string("\0salt\0", 6), 210000});
         },
         [](const ConstTuple& value) {
             const ScramRecordData scram = helper.DecodeScramValue(value);
             EXPECT_EQ(std::string("\x7f\0stored", 8), scram.storedKey);
             EXPECT_EQ(std::string("\0salt\0", 6), scram.salt);
             EXPECT_EQ(210000u, scram.iterations);
         }},
        {"principal change key", [] { return helper.MakePrincipalChangeKey(Id(3), 0xFFFFFFFEu); },
         [](const ConstTuple& key) {
             EXPECT_TRUE(helper.IsPrincipalChangeRecordKey(key));
             EXPECT_EQ(Id(3), helper.GetChangeRecordPrincipalId(key));
             // Uses nearly the full 32 bits, so a node id held in fewer would come back changed.
             EXPECT_EQ(0xFFFFFFFEu, helper.GetChangeRecordNodeId(key));
         }},
        {"group key tuple", [] { return helper.MakeGroupKeyTuple(SecureString("group PEM")); },
         [](const ConstTuple& tuple) {
             EXPECT_EQ(SecureString("group PEM"), helper.GetGroupKeyFromTuple(tuple));
         }},
        {"SSO-protected key tuple",
         [] { return helper.MakeSsoProtectedKeyTuple(SecureString("sso PEM")); },
         [](const ConstTuple& tuple) {
             EXPECT_EQ(SecureString("sso PEM"), helper.GetSsoProtectedKeyFromTuple(tuple));
         }},
        {"SSO key value",
         [] {
             EncryptedData privateKey;
             privateKey.iv = "sso-iv";
             privateKey.ciphertext = MutableBuffer(MemRange(std::string_view("cipher")));
             return helper.EncodeSsoKeyRecordValue("public PEM", privateKey);
         },
         [](const ConstTuple& value) {
             EXPECT_EQ("public PEM", helper.GetSsoKeyRecordPublicKey(value));
             const EncryptedData privateKey = helper.GetSsoKeyRecordPrivateKey(value);
             EXPECT_EQ("sso-iv", privateKey.iv);
             EXPECT_EQ("cipher", Text(privateKey.ciphertext));
         }},
        {"SSO config key value", [] { return helper.EncodeSsoConfigKeyValue("rsa block"); },
         [](const ConstTuple& value) {
             EXPECT_EQ("rsa block", helper.GetSsoConfigKeyValue(value));
         }},
        {"filespace key entry key", [] { return helper.MakeFilespaceKeyEntryKey(Id(7)); },
         [](const ConstTuple& key) { EXPECT_TRUE(helper.IsFilespaceKeyEntryKey(key)); }},
        {"filespace key entry value",
         [] {
             EncryptedData key;
             key.iv = "entry-iv";
             key.ciphertext = MutableBuffer(MemRange(std::string_view("entry-cipher")));
             return helper.EncodeFilespaceKeyEntryValue(key, 0x0102030405060708u);
         },
         [](const ConstTuple& value) {
             // The id is taken from the key and the rest from the value, so the decoder needs
             // both. The key is built anew here, because the round trip hands over just the value.
             const FilespaceKeyEntry entry =
                 helper.DecodeFilespaceKeyEntry(helper.MakeFilespaceKeyEntryKey(Id(7)), value);
             EXPECT_EQ(Id(7), entry.id);
             // Eight different bytes, so a lost or swapped byte changes the number.
             EXPECT_EQ(0x0102030405060708u, entry.number);
             EXPECT_EQ("entry-iv", entry.key.iv);
             EXPECT_EQ("entry-cipher", Text(entry.key.ciphertext));
             // The cipher can also be read from the value alone, without the key.
             EXPECT_EQ("entry-iv", helper.GetFilespaceKeyEntryCipher(value).iv);
         }},
    };
    for (const RoundTripCase& roundTrip : cases)
    {
        const Tuple built = roundTrip.build();
        Reencoder reencoder;
        // Builders differ in the writer they use: the byte tests below show two-byte lengths for a
        // password principal and one-byte lengths for an SSO principal. Both forms are therefore
        // made from whatever was built.
        const Tuple fixed = reencoder.Reencode(built, false);
        const Tuple adaptive = reencoder.Reencode(built, true);
        SCOPED_TRACE(roundTrip.name);
        {
            // Each block ends its trace before the next one starts, so a failure names the case
            // and one encoding.
            SCOPED_TRACE("as built");
            roundTrip.check(built);
        }
        {
            SCOPED_TRACE("fixed");
            roundTrip.check(fixed);
        }
        {
            SCOPED_TRACE("adaptive");
            roundTrip.check(adaptive);
        }
    }
}

TEST(PrincipalKeyValueHelperTest, LoginInfoKeepsEachFieldsPresence)
{
    struct Case
    {
        std::optional<SecureString> first;
        std::optional<SecureString> second;
        std::optional<bool> flag;
    };
    // Absent, empty and set must stay apart. In the second row the first text is present but
    // empty, the second holds a zero byte, and the flag is present as false.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt},
        {SecureString(""), SecureString(std::string_view("a\0b", 3)), false},
        {std::nullopt, SecureString("x"), true},
        {SecureString("y"), std::nullopt, std::nullopt},
    };
    for (const Case& loginCase : cases)
    {
        PrincipalLoginInfo info;
        info.firstText = loginCase.first;
        info.secondText = loginCase.second;
        info.passwordChangeRequired = loginCase.flag;
        const Tuple tuple = LoginInfoTuple(info);
        SCOPED_TRACE(tuple.ToString());
        // An absent field still takes an element, which is why the count is 3 even with nothing
        // set; each field is found by its position.
        EXPECT_EQ(3u, tuple.Count());
        ExpectLoginInfo(info, helper.DecodeLoginInfo(tuple));
    }

    // A stored flag other than 0 or 1 still reads as true; fewer elements leave fields absent.
    ExpectLoginInfo({std::nullopt, SecureString("x"), false},
                    helper.DecodeLoginInfo(
                        MakeTuple(TupleElement::Empty(),
                                  TupleElement::FromMemRange(MemRange(std::string_view("x"))),
                                  std::uint8_t(0))));
    ExpectLoginInfo({std::nullopt, std::nullopt, true},
                    helper.DecodeLoginInfo(
                        MakeTuple(TupleElement::Empty(), TupleElement::Empty(), std::uint8_t(7))));
    ExpectLoginInfo({SecureString("z"), std::nullopt, std::nullopt},
                    helper.DecodeLoginInfo(MakeTuple(std::string("z"))));
    ExpectLoginInfo({}, helper.DecodeLoginInfo(Tuple()));
}

TEST(PrincipalKeyValueHelperTest, PasswordPrincipalValueHasItsGoldenFixedBytes)
{
    // One-letter fields keep the lengths in the byte list easy to follow. The admin field is left
    // unset to show how an empty one is stored.
    PrincipalCryptoData crypto;
    crypto.publicKey = "P";
    crypto.passwordPrivateKey = "Q";
    crypto.escrowCipherText = MutableBuffer(MemRange(std::string_view("C")));
    crypto.escrowIv = "I";
    crypto.configKey = "K";
    PrincipalLoginInfo info;
    info.passwordChangeRequired = true;

    const Tuple value =
        helper.MakePrincipalRecordValue("Al", crypto, LoginInfoTuple(info), 0, "ZeLTO");

    // The lengths add up from the inside, each inner element bringing three bytes of header. The
    // key group has 4 for P, 4 for Q and 3 for the empty SSO part, which makes 11. The crypto
    // tuple has 14 for that group, 11 for the escrow, 4 for the config key and 3 for the admin
    // field, which makes 32. The zero after a text is not counted: "Al" has length 2.
    const std::vector<std::uint8_t> expected = {
        0x02, 0x00,                                       // uint8 type 0
        0x01, 0x02, 0x00, 'A',  'l',  0x00,               // text name, case kept
        0x07, 0x20, 0x00,                                 // crypto tuple, 32 bytes
        0x07, 0x0B, 0x00,                                 //   key group, 11 bytes
        0x08, 0x01, 0x00, 'P',                            //     public key
        0x08, 0x01, 0x00, 'Q',                            //     password-protected key
        0x07, 0x00, 0x00,                                 //     no SSO-protected key
        0x07, 0x08, 0x00,                                 //   escrow, 8 bytes
        0x08, 0x01, 0x00, 'I',                            //     IV
        0x08, 0x01, 0x00, 'C',                            //     cipher text
        0x08, 0x01, 0x00, 'K',                            //   config key
        0x08, 0x00, 0x00,                                 //   admin field, empty
        0x07, 0x04, 0x00, 0x0C, 0x0C, 0x02, 0x01,         // login info: -, -, flag 1
        0x01, 0x05, 0x00, 'z',  'e',  'l',  't',  'o', 0, // provider, lower case
    };
    EXPECT_EQ(expected, Bytes(value));
}

TEST(PrincipalKeyValueHelperTest, SsoPrincipalValueHasItsGoldenAdaptiveBytes)
{
    PrincipalLoginInfo info;
    info.firstText = SecureString("x");
    info.passwordChangeRequired = false;

    const Tuple value = helper.MakeSsoPrincipalRecordValue("Ops", LoginInfoTuple(info), 1, "SSO");

    // The outer elements have one-byte lengths, but the login info is taken over as it was encoded
    // before, with a two-byte length for x. Its 7 bytes are 4 for that text, 1 for the absent
    // second text and 2 for the flag.
    const std::vector<std::uint8_t> expected = {
        0x02, 0x01,                        // uint8 type 1
        0x0D, 0x03, 'O',  'p', 's',  0x00, // text name, 8-bit length
        0x0F, 0x00,                        // no crypto tuple
        0x0F, 0x00,                        // no encrypted login info
        0x0D, 0x03, 's',  's', 'o',  0x00, // provider, lower case
        0x0F, 0x07,                        // plain login info, 7 bytes
        0x08, 0x01, 0x00, 'x', 0x0C, 0x02, 0x00,
    };
    EXPECT_EQ(expected, Bytes(value));
}

TEST(PrincipalKeyValueHelperTest, KeyTestsCheckCountSpaceAndKind)
{
    const Tuple principal = helper.MakePrincipalKey(Id(1));
    const Tuple membership = helper.MakeMembershipKey(Id(1), Id(2));
    const Tuple scram = helper.MakeScramKey(Id(1));
    const Tuple change = helper.MakePrincipalChangeKey(Id(1), 4);
    struct Case
    {
        const char* name;
        Tuple key;
        bool principal, membership, scramKey, changeKey;
    };
    // Each of the four built keys passes one test and fails the other three. The next rows have an
    // element too few or too many, or another space or kind, and fail all four.
    const std::vector<Case> cases = {
        {"principal", principal, true, false, false, false},
        {"membership", membership, false, true, false, false},
        {"SCRAM", scram, false, false, true, false},
        {"change", change, false, false, false, true},
        {"(6, 1)", MakeTuple(std::uint8_t(6), std::uint8_t(1)), false, false, false, false},
        {"(6, 1, id, x)", MakeTuple(std::uint8_t(6), std::uint8_t(1), Id(1), std::uint8_t(0)),
         false, false, false, false},
        {"(6, 3, id)", MakeTuple(std::uint8_t(6), std::uint8_t(3), Id(1)), false, false, false,
         false},
        {"(5, 1, id)", MakeTuple(std::uint8_t(5), std::uint8_t(1), Id(1)), false, false, false,
         false},
        {"(6, 2, id)", MakeTuple(std::uint8_t(6), std::uint8_t(2), Id(1)), false, false, false,
         false},
        // Element types are not checked: a uint32 space and a text id still pass.
        {"(uint32 6, 1, text)", MakeTuple(std::uint32_t(6), std::uint8_t(1), std::string("id")),
         true, false, false, false},
        {"empty", Tuple(), false, false, false, false},
    };
    for (const Case& keyCase : cases)
    {
        SCOPED_TRACE(keyCase.name);
        EXPECT_EQ(keyCase.principal, helper.IsPrincipalRecordKey(keyCase.key));
        EXPECT_EQ(keyCase.membership, helper.IsMembershipRecordKey(keyCase.key));
        EXPECT_EQ(keyCase.scramKey, helper.IsScramRecordKey(keyCase.key));
        EXPECT_EQ(keyCase.changeKey, helper.IsPrincipalChangeRecordKey(keyCase.key));
    }

    // The membership key of a user and a group is the same whatever the value.
    EXPECT_EQ(Bytes(membership), Bytes(helper.MakeMembershipKey(Id(1), Id(2))));
    // For an SSO membership the key alone carries the information, and the value is empty.
    EXPECT_TRUE(helper.MakeSsoMembershipValue().IsEmpty());

    EXPECT_TRUE(helper.IsFilespaceKeyEntryKey(helper.MakeFilespaceKeyEntryKey(Id(1))));
    // Two elements are enough for this test: the id that a real entry key has is not asked for.
    EXPECT_TRUE(helper.IsFilespaceKeyEntryKey(MakeTuple(std::uint8_t(6), std::uint8_t(6))));
    // Here the element type does count: a uint32 6 is refused, although the principal test above
    // accepts one.
    EXPECT_FALSE(helper.IsFilespaceKeyEntryKey(MakeTuple(std::uint32_t(6), std::uint8_t(6))));
    EXPECT_FALSE(helper.IsFilespaceKeyEntryKey(principal));
    // With a single element the test throws instead of returning false, so a caller must hold a
    // key of at least two.
    EXPECT_THROW(helper.IsFilespaceKeyEntryKey(MakeTuple(std::uint8_t(6))), std::out_of_range);
}

TEST(PrincipalKeyValueHelperTest, ShortRecordsReadAsEmptyOrThrowOutOfRange)
{
    // This value ends before the provider. Both ways to read the provider give an empty text for
    // it, but the plain login info throws.
    const Tuple fourElements = MakeTuple(std::uint8_t(0), std::string("old"), Tuple(), Tuple());
    EXPECT_EQ("", helper.GetPrincipalRecordProvider(fourElements));
    EXPECT_EQ("", helper.GetPrincipalRecordKey(fourElements).provider);
    EXPECT_THROW(helper.GetPrincipalRecordPlainLoginInfo(fourElements), std::out_of_range);

    const Tuple passwordValue = helper.MakePrincipalRecordValue("u", FullCrypto(), Tuple(), 0, "");
    // A password principal's value has five elements, ending with the provider; the plain login
    // info would be the sixth.
    EXPECT_THROW(helper.GetPrincipalRecordPlainLoginInfo(passwordValue), std::out_of_range);
    EXPECT_THROW(helper.GetPrincipalRecordLoginInfo(MakeTuple(std::uint8_t(0), std::string("u"))),
                 std::out_of_range);
    // The id would be at index 2 of a tuple with two elements. The text is compared as well as the
    // type.
    EXPECT_EQ("elementIndex too big", ThrownMessage<std::out_of_range>([] {
                  helper.GetPrincipalRecordId(MakeTuple(std::uint8_t(6), std::uint8_t(1)));
              }));
    // A principal key has three elements; the group id of a membership and the node id of a change
    // lie beyond them.
    EXPECT_THROW(helper.GetMembershipGroupId(helper.MakePrincipalKey(Id(1))), std::out_of_range);
    EXPECT_THROW(helper.GetChangeRecordNodeId(helper.MakePrincipalKey(Id(1))), std::out_of_range);
    EXPECT_THROW(helper.DecodeScramValue(MakeTuple(std::string("k"), std::string("s"))),
                 std::out_of_range);

    // A key group of two elements has no SSO-protected key; a group's crypto tuple has no config
    // key and no admin field.
    const Tuple keyGroup = MakeTuple(MemRange(std::string_view("pub")), MemRange());
    const Tuple escrow = MakeTuple(MemRange(std::string_view("iv")), MemRange());
    const Tuple crypto = MakeTuple(keyGroup, escrow);
    const Tuple value = MakeTuple(std::uint8_t(1), std::string("g"), crypto, Tuple());
    // Parts missing inside the crypto tuple read as empty values, whereas elements missing from
    // the records above make the readers throw.
    const PrincipalCryptoData read = helper.GetPrincipalRecordCrypto(value);
    EXPECT_EQ("pub", read.publicKey);
    EXPECT_EQ("iv", read.escrowIv);
    EXPECT_TRUE(read.ssoPrivateKey.IsEmpty());
    EXPECT_EQ("", read.configKey);
    EXPECT_EQ("", helper.GetPrincipalRecordAdminField(value));

    // The type decides the shape: empty for AnyPrincipalType, two parts for a group, and four for
    // a user, which adds the config key and the admin field.
    EXPECT_TRUE(helper.MakePrincipalCryptoTuple(FullCrypto(), Auth::AnyPrincipalType).IsEmpty());
    EXPECT_EQ(2u, helper.MakePrincipalCryptoTuple(FullCrypto(), 1).Count());
    EXPECT_EQ(4u, helper.MakePrincipalCryptoTuple(FullCrypto(), 0).Count());
}

TEST(PrincipalKeyValueHelperTest, NamesKeepTheirCaseAndProvidersAreLowerCased)
{
    const Tuple value =
        helper.MakePrincipalRecordValue("ÄnnA", FullCrypto(), Tuple(), 0, "\xC3\x84ZURE\xFF");
    EXPECT_EQ("ÄnnA", helper.GetPrincipalRecordName(value));
    // The two-byte capital letter is lower-cased like an ASCII one. The byte FF is not valid UTF-8
    // and comes back as a question mark, so such a provider does not keep its original bytes.
    EXPECT_EQ("\xC3\xA4zure?", helper.GetPrincipalRecordProvider(value));
}

TEST(PrincipalKeyValueHelperTest, SettersReplaceOneFieldAndKeepTheOthers)
{
    Tuple user = helper.MakePrincipalRecordValue("Alice", FullCrypto(),
                                                 LoginInfoTuple(SomeLoginInfo()), 0, "zelto");
    // The setters change the tuple passed to them. The new key and name are longer than the old
    // ones and the admin field becomes empty, so the elements behind them have to move without
    // being damaged.
    helper.SetPrincipalRecordPasswordKey("new password key, longer than before", user);
    helper.SetPrincipalRecordAdminField("", user);
    helper.SetPrincipalRecordName("Alicia", user);
    PrincipalCryptoData expected = FullCrypto();
    expected.passwordPrivateKey = "new password key, longer than before";
    expected.adminField = "";
    // Read after all three calls, so a setter that undid an earlier one would show.
    ExpectCrypto(expected, helper.GetPrincipalRecordCrypto(user));
    EXPECT_EQ("Alicia", helper.GetPrincipalRecordName(user));
    EXPECT_EQ("zelto", helper.GetPrincipalRecordProvider(user));
    ExpectLoginInfo(SomeLoginInfo(),
                    helper.DecodeLoginInfo(helper.GetPrincipalRecordLoginInfo(user)));

    PrincipalLoginInfo other;
    other.secondText = SecureString("second");
    // The login info is replaced as a whole: the first text and the flag set before are absent in
    // the new one and must not survive.
    helper.SetPrincipalRecordLoginInfo(LoginInfoTuple(other), user);
    ExpectLoginInfo(other, helper.DecodeLoginInfo(helper.GetPrincipalRecordLoginInfo(user)));
    // The provider is stored right behind the login info, so a wrong length there would spoil it.
    EXPECT_EQ("zelto", helper.GetPrincipalRecordProvider(user));

    // An SSO principal gets its key pair and new plain login info later.
    Tuple sso = helper.MakeSsoPrincipalRecordValue("s", Tuple(), 0, "sso");
    // Fills the crypto element that was empty at creation, after which HasPrincipalRecordCrypto
    // turns true.
    helper.SetPrincipalRecordCrypto(helper.MakeUserCryptoTuple(FullCrypto()), sso);
    helper.SetPrincipalRecordPlainLoginInfo(LoginInfoTuple(other), sso);
    EXPECT_TRUE(helper.HasPrincipalRecordCrypto(sso));
    ExpectCrypto(FullCrypto(), helper.GetPrincipalRecordCrypto(sso));
    ExpectLoginInfo(other, helper.DecodeLoginInfo(helper.GetPrincipalRecordPlainLoginInfo(sso)));
    // The provider lies between the two replaced elements and has to come through both calls.
    EXPECT_EQ("sso", helper.GetPrincipalRecordProvider(sso));

    // Setting the admin field of a group's two-element crypto tuple pads it.
    Tuple group = helper.MakePrincipalRecordValue("g", FullCrypto(), Tuple(), 1, "");
    helper.SetPrincipalRecordAdminField("granted", group);
    EXPECT_EQ("granted", helper.GetPrincipalRecordAdminField(group));
    // The config key comes before the admin field, so the padding puts an empty one there;
    // otherwise "granted" would be read as the config key.
    EXPECT_EQ("", helper.GetPrincipalRecordCrypto(group).configKey);
}

// Every range holds exactly the keys with its prefix, whatever else the store holds around them.
TEST(PrincipalKeyValueHelperTest, RangesHoldExactlyTheirRecords)
{
    const boost::uuids::uuid user = Id(0x10);
    const boost::uuids::uuid other = Id(0x20);
    const boost::uuids::uuid group = Id(0x30);
    // Listed in ascending key order, because the expectations below are indexes into this list and
    // the store returns its keys in order. The first and last keys lie just outside space 6, and
    // the key of kind 2 sits between the principals and the memberships, so a range that reaches
    // too far picks up a neighbour.
    const std::vector<Tuple> keys = {
        MakeTuple(std::uint8_t(5), std::uint8_t(9)),
        helper.MakePrincipalKey(user),
        helper.MakePrincipalKey(group),
        MakeTuple(std::uint8_t(6), std::uint8_t(2), user, std::uint64_t(1)),
        helper.MakeMembershipKey(user, group),
        helper.MakeMembershipKey(other, group),
        helper.MakeMembershipKey(group, user),
        helper.MakeSsoKeyRecordKey(),
        helper.MakeSsoConfigKeyRecordKey(),
        helper.MakeFilespaceKeyEntryKey(other),
        helper.MakeScramKey(user),
        helper.MakePrincipalChangeKey(user, 1),
        helper.MakePrincipalChangeKey(user, 0xFFFFFFFFu),
        helper.MakePrincipalChangeKey(other, 1),
        MakeTuple(std::uint8_t(7), std::uint8_t(0)),
    };
    TupleMemKeyStore store;
    std::shared_ptr<TupleWriteBatch> batch = store.CreateWriteBatch();
    for (const Tuple& key : keys)
    {
        batch->Put(key, MakeTuple(std::string("v")));
    }
    // The puts are gathered in the batch and reach the store here, so this has to come before the
    // listings.
    store.Commit(batch);

    // Returns the keys in the order in which the iterator meets them, unsorted, so the comparison
    // covers the order too.
    const auto listed = [&](const TupleRange& range) {
        std::vector<std::string> found;
        for (auto it = store.GetIterator(KeyRangeQuery::FromRange(range)); it->IsValid();
             it->MoveNext())
        {
            found.push_back(it->GetKey().ToString());
        }
        return found;
    };
    // Turns positions in keys into the same text form, so an expectation can be written as a few
    // numbers.
    const auto texts = [&](std::initializer_list<std::size_t> indexes) {
        std::vector<std::string> found;
        for (std::size_t index : indexes)
        {
            found.push_back(keys[index].ToString());
        }
        return found;
    };
    // The whole space takes 13 of the 15 keys; those at 0 and 14 belong to spaces 5 and 7.
    EXPECT_EQ(texts({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}),
              listed(helper.GetPrincipalSpaceRange()));
    EXPECT_EQ(texts({1, 2}), listed(helper.GetPrincipalRecordsRange()));
    EXPECT_EQ(texts({4, 5, 6}), listed(helper.GetMembershipRecordsRange()));
    // Key 6 has this id as its group and is left out: the range goes by the member, which comes
    // before the group in the key. It cannot be used to find the members of a group.
    EXPECT_EQ(texts({4}), listed(helper.GetUserMembershipRecordsRange(user)));
    // The same id is the group in keys 4 and 5, which stay out; the range gives what it belongs to
    // itself.
    EXPECT_EQ(texts({6}), listed(helper.GetUserMembershipRecordsRange(group)));
    EXPECT_EQ(texts({10}), listed(helper.GetScramRecordsRange()));
    // The range has to include the largest 32-bit node id, at 12, and still end before the other
    // principal's change at 13.
    EXPECT_EQ(texts({11, 12}), listed(helper.GetPrincipalChangeRecordsRange(user)));
    // The two SSO key records at 7 and 8 come directly before the entry and the SCRAM record at 10
    // directly after it; none of them may appear.
    EXPECT_EQ(texts({9}), listed(helper.GetFilespaceKeyEntriesRange()));
}

} // namespace
} // namespace PrincipalKeyValueHelperTestLocal
