/*
 * Checks how the path records of filespace version 3 under key stack 1 are laid out byte by byte,
 * and that parsing gives back what was written. The wrapper looks up keys in a test crypto
 * context, hashes and encrypts names, and the static helper builds and takes apart the resulting
 * tuples. Tests build a record through the wrapper, compare its hex with a layout put together by
 * hand, then parse it into outputs filled beforehand, so that replaced and untouched outputs can
 * be told apart. The fixture's context is shared state: tests change its keys between writing and
 * reading to provoke failures. The remaining tests cover malformed tuples, key classification and
 * the ranges used for scans.
 */
#include "Common/ThrownMessage.h"
#include "Crypto/CryptoException.h"
#include "DevSupport/DebugPointManager.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"
#include "Metadata/KvHelpers/V3/PathKvHelper.h"
#include "Metadata/KvHelpers/V3/PathKvHelperWrapper.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/TestCryptoContext.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace V3PathRecordsTestLocal {

using namespace MetadataTest;

namespace {

using V3::PathKvHelper;
using V3::PathKvHelperWrapper;
using Type = FsEntry::Type;
using SharedToList = PathKvHelper::SharedToList;

// F and L as key stack 1 (filespace version 3) stores them.
constexpr std::string_view F1Hex = "05 02 01 00 00 00 00 07 00";
constexpr std::string_view L1Hex = "05 05 00 00 00 00 00 09 00";
// An id that the records under test do not carry as entry or parent. Outputs start with it, so a
// parser that writes nothing leaves a visible D.
const FileId D(NodeId(7u), 0x30);

// Three keys of equal length but different content: a record encrypted under the wrong one would
// still have the right size, and only the decrypted content would give it away.
const SecureString ParentKey(32, 'p');
const SecureString EntryKeyBytes(32, 'e');
const SecureString LinkKey(32, 'l');

std::string HexOf(std::string_view bytes)
{
    return TupleTest::ToHex(bytes);
}

std::string HexOf(const MutableBuffer& buffer)
{
    return HexOf(Text(buffer));
}

// HMAC-SHA-1 straight from OpenSSL, to hold the stored name hash against.
std::string HmacSha1(const SecureString& key, const std::string& text)
{
    // EVP_MAX_MD_SIZE has room for the longest digest OpenSSL produces. SHA-1 fills 20 bytes of
    // it, and size reports that count.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &size);
    // The length is passed explicitly because a digest may contain zero bytes, at which a C string
    // would be cut short.
    return std::string(reinterpret_cast<const char*>(digest), size);
}

boost::uuids::uuid Principal(std::uint8_t fill)
{
    boost::uuids::uuid uuid;
    std::fill(uuid.begin(), uuid.end(), fill);
    return uuid;
}

// One principal as a list element: the tag 06 and 16 raw bytes, 17 bytes in all. The list lengths
// expected further down are multiples of this.
std::string PrincipalHex(std::uint8_t fill)
{
    return Join({"06", HexOf(std::string(16, static_cast<char>(fill)))});
}

// Uses one id for both fileId and linkId. The key passed in is what a backward record wraps and
// what a link record encrypts its target with; forward records are built here with an empty one.
FsManager::EntryKey MakeEntry(const FileId& id, Type type, const SecureString& key)
{
    FsManager::EntryKey entry;
    entry.fwdKey = key;
    entry.fileId = id;
    entry.linkId = id;
    entry.type = type;
    return entry;
}

// Key stack 1 and filespace version 3; the parent F and the link L have keys.
class V3PathRecordsTest : public ::testing::Test
{
protected:
    // GoogleTest constructs a new fixture for each test, so a test may erase or replace these keys
    // without affecting the next one.
    V3PathRecordsTest()
    {
        context.fwdKeys[F] = ParentKey;
        context.fwdKeys[L] = LinkKey;
    }

    // Members are constructed in this order and destroyed in reverse: the versions are set before
    // the context and the wrapper exist, and are restored after both are gone.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ScopedFilespaceVersion filespace{FilespaceVersion::V3};
    TestCryptoContext context;
    // Takes the address of context, which therefore has to be declared before it. Keys changed in
    // context later are seen by the wrapper's next call.
    PathKvHelperWrapper wrapper{&context};
};

TEST_F(V3PathRecordsTest, ForwardRecordLayoutAndRoundTrip)
{
    // The key consists of the one-byte elements 3 and 1, the parent's id, and the name's HMAC
    // under the parent's key. The length prefix is little-endian: 14 00 is 20 bytes, the size of a
    // SHA-1 digest.
    const Tuple key = wrapper.MakeFwdKey(F, "docs");
    EXPECT_EQ(Hex(key),
              Join({"02 03 02 01", F1Hex, "08 14 00", HexOf(HmacSha1(ParentKey, "docs"))}));
    EXPECT_EQ(HexOf(wrapper.MakeFwdKeyBuffer(F, "docs")), Hex(key));

    // The value has four elements: IV, encrypted name, entry id and type. The IV differs from
    // write to write, so it is parsed out first and then put into the expected hex.
    const Tuple value = wrapper.MakeFwdValue(F, "docs", MakeEntry(L, Type::Directory, {}));
    std::string iv;
    MutableBuffer ciphertext;
    FileId id;
    Type type = Type::File;
    PathKvHelper::ParseFwdValue(value, iv, ciphertext, id, type);
    ASSERT_EQ(iv.size(), 12u);
    ASSERT_EQ(ciphertext.GetSize(), 4u); // as long as the name: no tag
    EXPECT_EQ(Hex(value),
              Join({"08 0C 00", HexOf(iv), "08 04 00", HexOf(ciphertext), L1Hex, "02 02"}));
    EXPECT_NE(Text(ciphertext), "docs");
    // A fresh IV on every write.
    EXPECT_NE(Hex(wrapper.MakeFwdValue(F, "docs", MakeEntry(L, Type::Directory, {}))), Hex(value));

    FileId parent;
    std::string name;
    // Starts with another id, another type, a key and the shared flag set. Parsing must replace
    // the id and type and clear the flag, but keep the key, since a forward record carries none.
    FsManager::EntryKey entry = MakeEntry(D, Type::File, SecureString("kept"));
    entry.shared = true;
    wrapper.ParseFwdKeyValue(key, value, parent, name, entry);
    EXPECT_EQ(parent, F);
    EXPECT_EQ(name, "docs");
    EXPECT_EQ(entry.fileId, L);
    EXPECT_EQ(entry.linkId, L);
    EXPECT_EQ(entry.type, Type::Directory);
    EXPECT_FALSE(entry.shared);
    EXPECT_EQ(entry.fwdKey, SecureString("kept"));

    FileId fromValue;
    wrapper.ParseFwdValueEncrypted(value, fromValue);
    EXPECT_EQ(fromValue, L);
    MutableBuffer hash;
    PathKvHelper::ParseFwdKey(key, parent, hash);
    EXPECT_EQ(Text(hash), HmacSha1(ParentKey, "docs"));
}

// The parser decrypts the name, hashes it again under the parent's key and compares the result
// with the hash in the record's key. This is what ties a value to its key, as the name's
// ciphertext has no tag of its own.
TEST_F(V3PathRecordsTest, ForwardRecordThatDoesNotHashToItsKeyIsRefused)
{
    const Tuple key = wrapper.MakeFwdKey(F, "one");
    const Tuple value = wrapper.MakeFwdValue(F, "one", MakeEntry(L, Type::File, {}));
    Tuple flipped = value;
    // Offset 18 follows from the layout: 3 bytes of tag and length, 12 of IV, then 3 more of tag
    // and length for the ciphertext.
    flipped.GetBuffer().GetData()[18] ^= 0x01; // first byte of the name's ciphertext
    const struct
    {
        const char* what;
        Tuple key;
        Tuple value;
        SecureString parentKey;
    } cases[] = {
        {"value of another name", key, wrapper.MakeFwdValue(F, "two", MakeEntry(L, Type::File, {})),
         ParentKey},
        {"changed ciphertext", key, flipped, ParentKey},
        {"another parent key", key, value, SecureString(32, 'q')},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The records in the table were all built before this loop, under ParentKey. Replacing the
        // key here affects only the parsing, so in the last case an intact record fails.
        context.fwdKeys[F] = c.parentKey;
        FileId parent;
        std::string name;
        FsManager::EntryKey entry;
        try
        {
            wrapper.ParseFwdKeyValue(c.key, c.value, parent, name, entry);
            ADD_FAILURE() << "no HMAC mismatch";
        }
        catch (const CryptoException& error)
        {
            // The message and report belong to a separate base class, hence the cast across. Being
            // a cast to a reference, it throws std::bad_cast if the exception lacks that base.
            const auto& details = dynamic_cast<const ExceptionWrapperBase&>(error);
            EXPECT_STREQ(details.GetWhat(), "HMAC mismatch.");
            EXPECT_TRUE(Contains(details.GetDetailedReport(), "KvHelpers/V3/PathKvHelperWrapper"));
        }
    }
}

TEST_F(V3PathRecordsTest, ForwardKeyWithEmptyValueDeliversOnlyTheParent)
{
    const Tuple key = wrapper.MakeFwdKey(F, "x");
    FileId parent;
    std::string name = "before";
    FsManager::EntryKey entry = MakeEntry(D, Type::Link, SecureString("k"));
    entry.shared = true;
    // Counted after MakeFwdKey, which needs the parent's key itself. Any increase from here on
    // would come from the parse.
    const int lookups = context.fwdLookups;
    wrapper.ParseFwdKeyValue(key, Tuple(), parent, name, entry);
    EXPECT_EQ(parent, F);
    EXPECT_EQ(name, "before");
    EXPECT_EQ(entry.fileId, D);
    EXPECT_EQ(entry.type, Type::Link);
    EXPECT_EQ(entry.fwdKey, SecureString("k"));
    EXPECT_FALSE(entry.shared);
    EXPECT_EQ(context.fwdLookups, lookups); // nothing to decrypt
}

TEST_F(V3PathRecordsTest, InvalidUtf8NameIsEncryptedAsItIsAndHashedWithReplacement)
{
    // The literal is split because a hex escape takes every hex digit that follows: "\xFFb" would
    // be read as one escape and not as the byte FF and the letter b.
    const std::string raw = "a\xFF"
                            "b";
    const Tuple key = wrapper.MakeFwdKey(F, raw);
    // Only the hash sees the replacement: the byte FF becomes "?", giving "a?b". The ciphertext
    // keeps the raw byte, so the parser must apply the same replacement before comparing hashes.
    EXPECT_EQ(Hex(key),
              Join({"02 03 02 01", F1Hex, "08 14 00", HexOf(HmacSha1(ParentKey, "a?b"))}));
    const Tuple value = wrapper.MakeFwdValue(F, raw, MakeEntry(L, Type::File, {}));
    FileId parent;
    std::string name;
    FsManager::EntryKey entry;
    wrapper.ParseFwdKeyValue(key, value, parent, name, entry);
    EXPECT_EQ(name, raw);

    const Tuple bwd = wrapper.MakeBwdValue(MakeEntry(L, Type::File, {}), F, raw, {});
    wrapper.ParseBwdKeyValue(wrapper.MakeBwdKey(L), bwd, entry, parent, name);
    EXPECT_EQ(name, raw);
}

// The first three elements are parent, IV and name. The key is the fourth and the list the fifth,
// so a list without a key needs the placeholder 0C in fourth place: 3 + 1 + 1 = 5 elements.
TEST_F(V3PathRecordsTest, BackwardValueElementsFollowKeyAndSharedTo)
{
    const SharedToList two = {Principal(0x11), Principal(0x22)};
    const struct
    {
        const char* what;
        SecureString entryKey;
        SharedToList sharedTo;
        std::uint64_t count;
    } cases[] = {
        {"no key, no list", {}, {}, 3},
        {"key, no list", EntryKeyBytes, {}, 4},
        {"no key, list", {}, two, 5},
        {"key and list", EntryKeyBytes, two, 5},
    };
    const Tuple bwdKey = wrapper.MakeBwdKey(L);
    EXPECT_EQ(Hex(bwdKey), Join({"02 03 02 02", L1Hex}));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Tuple value =
            wrapper.MakeBwdValue(MakeEntry(L, Type::File, c.entryKey), F, "name", c.sharedTo);
        ASSERT_EQ(value.Count(), c.count);

        FileId parent;
        std::string iv;
        MutableBuffer nameCiphertext;
        // Starts with three bytes so that the cases without a key show the buffer being emptied,
        // not merely left alone.
        MutableBuffer keyCiphertext(std::size_t{3});
        PathKvHelper::ParseBwdValue(value, parent, iv, nameCiphertext, keyCiphertext);
        EXPECT_EQ(parent, F);
        ASSERT_EQ(nameCiphertext.GetSize(), 4u);
        EXPECT_EQ(keyCiphertext.GetSize(), c.entryKey.size());
        std::string expected =
            Join({F1Hex, "08 0C 00", HexOf(iv), "08 04 00", HexOf(nameCiphertext)});
        if (!c.entryKey.empty())
        {
            expected = Join({expected, "08 20 00", HexOf(keyCiphertext)});
        }
        else if (!c.sharedTo.empty())
        {
            expected = Join({expected, "0C"});
        }
        if (!c.sharedTo.empty())
        {
            // The list is a nested element whose length counts the encoded principals: 2 * 17 =
            // 34, which is 22 in hex.
            expected = Join({expected, "07 22 00", PrincipalHex(0x11), PrincipalHex(0x22)});
        }
        EXPECT_EQ(Hex(value), expected);
        // The entry's key is wrapped under the parent's key with the name's IV.
        if (!c.entryKey.empty())
        {
            EXPECT_EQ(context.DecryptKey(keyCiphertext.GetMemRange(), {ParentKey, iv}), c.entryKey);
        }

        // A record without a key leaves the held key in place, whereas the list is overwritten
        // even when the record has none. The two outputs thus treat absence differently.
        FsManager::EntryKey entry = MakeEntry(D, Type::Link, SecureString("held"));
        std::string name;
        SharedToList sharedTo = {Principal(0x99)};
        wrapper.ParseBwdKeyValue(bwdKey, value, entry, parent, name, &sharedTo);
        EXPECT_EQ(entry.fileId, L);
        EXPECT_EQ(parent, F);
        EXPECT_EQ(name, "name");
        EXPECT_EQ(entry.fwdKey, c.entryKey.empty() ? SecureString("held") : c.entryKey);
        EXPECT_EQ(sharedTo, c.sharedTo);
        SharedToList read = {Principal(0x99)};
        PathKvHelper::BwdGetSharedTo(value, read);
        EXPECT_EQ(read, c.sharedTo);
        EXPECT_EQ(PathKvHelper::BwdGetParentId(value), F);
    }
}

TEST_F(V3PathRecordsTest, SettingTheSharedToList)
{
    const SharedToList one = {Principal(0x11)};
    const Tuple four = wrapper.MakeBwdValue(MakeEntry(L, Type::File, EntryKeyBytes), F, "n", {});
    ASSERT_EQ(four.Count(), 4u);

    // An empty list adds no element to a four-element value, so the bytes stay as they were.
    EXPECT_EQ(Hex(PathKvHelper::BwdSetSharedTo(four, {})), Hex(four));
    const Tuple five = PathKvHelper::BwdSetSharedTo(four, one);
    EXPECT_EQ(Hex(five), Join({Hex(four), "07 11 00", PrincipalHex(0x11)}));

    // Clearing an existing list does not shorten the value: the fifth element remains as the
    // placeholder 0C, and reading it gives an empty list.
    const Tuple cleared = wrapper.BwdSetSharedTo(five, {});
    EXPECT_EQ(Hex(cleared), Join({Hex(four), "0C"}));
    SharedToList read = one;
    wrapper.BwdGetSharedTo(cleared, read);
    EXPECT_TRUE(read.empty());
    // Growing the list replaces the element, whatever stood there.
    const SharedToList two = {Principal(0x22), Principal(0x11)};
    PathKvHelper::BwdGetSharedTo(PathKvHelper::BwdSetSharedTo(cleared, two), read);
    EXPECT_EQ(read, two);

    const Tuple three = wrapper.MakeBwdValue(MakeEntry(L, Type::File, {}), F, "n", {});
    // Three elements mean that the key's place is absent, too. The list belongs in fifth place, so
    // the setter refuses instead of appending it as the fourth element.
    const std::string report =
        ParseFailure([&] { PathKvHelper::BwdSetSharedTo(three, one); }, true);
    EXPECT_TRUE(Contains(report, "BwdSetSharedTo (encrypted)")) << report;
    EXPECT_TRUE(Contains(report, "value.ElementCount() < 4")) << report;
}

TEST_F(V3PathRecordsTest, DebugConditionDropsTheKeyAndTheList)
{
    const Tuple five =
        wrapper.MakeBwdValue(MakeEntry(L, Type::File, EntryKeyBytes), F, "n", {Principal(0x11)});
    DebugPointManager::Enable();
    auto& registry = DebugPointManager::Instance();
    registry.SetCondition("SimulateMissingCryptoKey");
    const Tuple dropped = PathKvHelper::BwdSetSharedTo(five, {Principal(0x22)});
    // The registry is reached through a shared instance, so the condition is lifted right after
    // the one call it is meant for, before the records below are built and parsed.
    registry.ResetCondition("SimulateMissingCryptoKey");
    // Neither the old list nor the new one is left, only parent, IV and name. Such a value still
    // parses: the name is read and the key the caller holds is kept.
    EXPECT_EQ(Hex(dropped), Hex(five.SubTuple(0, 3)));
    FsManager::EntryKey entry = MakeEntry(D, Type::File, SecureString("held"));
    FileId parent;
    std::string name;
    wrapper.ParseBwdKeyValue(wrapper.MakeBwdKey(L), dropped, entry, parent, name);
    EXPECT_EQ(name, "n");
    EXPECT_EQ(entry.fwdKey, SecureString("held"));
}

// The target is encrypted under the link's own key, not the parent's. Writing takes that key from
// the entry, while reading looks it up in the context by the id in the record's key.
TEST_F(V3PathRecordsTest, LinkRecordsUseTheLinksOwnKey)
{
    const Tuple key = wrapper.MakeLinkKey(L, F);
    EXPECT_EQ(Hex(key), Join({"02 03 02 03", L1Hex}));
    EXPECT_EQ(Hex(wrapper.MakeLinkKey(L)), Hex(key));
    const Tuple value = wrapper.MakeLinkValue(MakeEntry(L, Type::Link, LinkKey), "../target");
    std::string iv;
    MutableBuffer ciphertext;
    PathKvHelper::ParseLinkValue(value, iv, ciphertext);
    EXPECT_EQ(Hex(value), Join({"08 0C 00", HexOf(iv), "08 09 00", HexOf(ciphertext)}));
    EXPECT_EQ(context.DecryptBlob(ciphertext.GetMemRange(), {LinkKey, iv}), "../target");

    FsManager::EntryKey entry = MakeEntry(D, Type::Link, SecureString("stale"));
    V3::OptionalParentId parent = D;
    std::string target;
    wrapper.ParseLinkKeyValue(key, value, entry, parent, target);
    EXPECT_EQ(target, "../target");
    EXPECT_EQ(entry.fileId, L);
    EXPECT_EQ(entry.fwdKey, LinkKey);
    EXPECT_EQ(parent, V3::OptionalParentId(D)); // a version-3 link key names no parent

    // An absent key and an empty one are different failures: the first raises InvalidKeyException
    // naming the id, the second AuthorizationException. Both come before the target is written, as
    // the last check shows.
    context.fwdKeys.erase(L);
    EXPECT_EQ(ThrownMessage<InvalidKeyException>(
                  [&] { wrapper.ParseLinkKeyValue(key, value, entry, parent, target); }),
              "Could not find fwd crypto key for " + L.ToString());
    context.fwdKeys[L] = SecureString();
    EXPECT_EQ(ThrownMessage<AuthorizationException>(
                  [&] { wrapper.ParseLinkKeyValue(key, value, entry, parent, target); }),
              "Cannot find a crypto key that decrypts the currently used object.");
    EXPECT_EQ(target, "../target");
}

TEST_F(V3PathRecordsTest, MissingParentKeyFailsBeforeAnythingIsBuilt)
{
    context.fwdKeys.erase(F);
    const std::string missing = "Could not find fwd crypto key for " + F.ToString();
    EXPECT_EQ(ThrownMessage<InvalidKeyException>([&] { wrapper.MakeFwdKey(F, "n"); }), missing);
    EXPECT_EQ(ThrownMessage<InvalidKeyException>(
                  [&] { wrapper.MakeBwdValue(MakeEntry(L, Type::File, {}), F, "n", {}); }),
              missing);
    // Zero encryptions show that the backward value fails at the key lookup, before its name is
    // encrypted.
    EXPECT_EQ(context.encryptions, 0);
}

TEST_F(V3PathRecordsTest, MalformedRecordsNameTheOperationAndTheCondition)
{
    const Tuple two = MakeTuple(std::uint8_t{3}, std::uint8_t{1});
    const Tuple five = MakeTuple(std::uint8_t{3}, std::uint8_t{1}, F, Bytes("h"), std::uint8_t{0});
    FileId id;
    std::string text;
    MutableBuffer buffer;
    Type type = Type::File;
    V3::OptionalParentId parent;
    SharedToList list;
    FsManager::EntryKey entry;
    // Each tuple has the wrong number of elements for the parser it is given to: two is too short,
    // five too long. ParseFwdValue reports under the name ParseFwdValueEncrypted, a forward key is
    // checked even if its value is empty, and BwdSetSharedTo wants four elements even for an empty
    // list.
    const struct
    {
        const char* label;
        const char* condition;
        std::function<void()> parse;
    } cases[] = {
        {"ParseFwdValueEncrypted", "value.ElementCount() != 4",
         [&] { PathKvHelper::ParseFwdValueEncrypted(five, id); }},
        {"ParseFwdValueEncrypted", "value.ElementCount() != 4",
         [&] { PathKvHelper::ParseFwdValue(two, text, buffer, id, type); }},
        {"ParseFwdKey (encrypted)", "key.ElementCount() != 4",
         [&] { PathKvHelper::ParseFwdKey(five, id, buffer); }},
        {"ParseFwdKey (encrypted)", "key.ElementCount() != 4",
         [&] { wrapper.ParseFwdKeyValue(two, Tuple(), id, text, entry); }},
        {"ParseBwdKey", "key.ElementCount() != 3", [&] { PathKvHelper::ParseBwdKey(two, id); }},
        {"ParseBwdValue (encrypted)", "value.ElementCount() < 3",
         [&] { PathKvHelper::ParseBwdValue(two, id, text, buffer, buffer); }},
        {"BwdGetSharedTo (encrypted)", "value.ElementCount() < 3",
         [&] { PathKvHelper::BwdGetSharedTo(two, list); }},
        {"BwdSetSharedTo (encrypted)", "value.ElementCount() < 4",
         [&] { PathKvHelper::BwdSetSharedTo(MakeTuple(F, Bytes("iv"), Bytes("n")), list); }},
        {"ParseLinkKey", "key.ElementCount() != 3",
         [&] { PathKvHelper::ParseLinkKey(five, parent, id); }},
        {"ParseLinkValue (encrypted)", "value.ElementCount() != 2",
         [&] { PathKvHelper::ParseLinkValue(five, text, buffer); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const std::string report = ParseFailure(c.parse, true);
        EXPECT_TRUE(Contains(report, c.label)) << report;
        EXPECT_TRUE(Contains(report, c.condition)) << report;
        EXPECT_TRUE(Contains(report, "KvHelpers/V3/PathKvHelper")) << report;
    }
    // The element count is checked before outputs are written, so after all these failures the
    // shared id and parent still have their initial values.
    EXPECT_EQ(id, FileId());
    EXPECT_FALSE(parent.has_value());
}

TEST_F(V3PathRecordsTest, KeyTestsRangesAndFilter)
{
    // The static helper takes the hash as given bytes, so these keys need no crypto key. Both
    // forward keys have the same hash and differ only in the parent, which is what the range of F
    // must tell apart.
    const Tuple fwd = PathKvHelper::MakeFwdKey(F, Bytes("h"));
    const Tuple otherFwd = PathKvHelper::MakeFwdKey(L, Bytes("h"));
    const Tuple bwd = PathKvHelper::MakeBwdKey(L);
    const Tuple link = PathKvHelper::MakeLinkKey(L);
    const struct
    {
        const char* what;
        Tuple key;
        bool path, isFwd, isBwd, inParentRange, inFwdSpace, inBwdSpace, inPathSpace;
    } cases[] = {
        {"forward of F", fwd, true, true, false, true, true, false, true},
        {"forward of L", otherFwd, true, true, false, false, true, false, true},
        {"backward", bwd, true, false, true, false, false, true, true},
        {"link", link, true, false, false, false, false, false, true},
        // The bare prefix is a path key but lies before (3, __min__).
        {"(3)", MakeTuple(std::uint8_t{3}), true, false, false, false, false, false, false},
        {"node record (2, 1, F)", MakeTuple(std::uint8_t{2}, std::uint8_t{1}, F), false, false,
         false, false, false, false, false},
        {"(4, 2)", MakeTuple(std::uint8_t{4}, std::uint8_t{2}), false, false, false, false, false,
         false, false},
        {"empty", Tuple(), false, false, false, false, false, false, false},
    };
    const auto filter = PathKvHelper::PathSpaceFilter();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PathKvHelper::IsPathKey(c.key), c.path);
        EXPECT_EQ(PathKvHelper::IsFwdKey(c.key), c.isFwd);
        EXPECT_EQ(PathKvHelper::IsBwdKey(c.key), c.isBwd);
        EXPECT_EQ(wrapper.IsFwdKey(c.key), c.isFwd);
        EXPECT_EQ(wrapper.IsBwdKey(c.key), c.isBwd);
        EXPECT_EQ(Covers(PathKvHelper::FwdRangeOfParent(F), c.key), c.inParentRange);
        EXPECT_EQ(Covers(PathKvHelper::FwdSpaceRange(), c.key), c.inFwdSpace);
        EXPECT_EQ(Covers(PathKvHelper::BwdSpaceRange(), c.key), c.inBwdSpace);
        EXPECT_EQ(Covers(PathKvHelper::PathSpaceRange(), c.key), c.inPathSpace);
        // The filter agrees with the path space range and not with IsPathKey; the two differ for
        // the bare prefix (3).
        EXPECT_EQ(filter(c.key), c.inPathSpace);
    }
    // Only the low byte of an element counts, not its kind.
    const Tuple wide = MakeTuple(std::uint32_t{0x103}, std::uint32_t{0x201}, F);
    // 0x103 has the low byte 3 and 0x201 the low byte 1, so this key counts as a forward key
    // although its elements are wider than one byte.
    EXPECT_TRUE(PathKvHelper::IsPathKey(wide));
    EXPECT_TRUE(PathKvHelper::IsFwdKey(wide));
    EXPECT_FALSE(PathKvHelper::IsBwdKey(wide));
    EXPECT_EQ(PathKvHelper::GetRecordType(fwd), 1);
    EXPECT_EQ(PathKvHelper::GetRecordType(bwd), 2);
    EXPECT_EQ(wrapper.GetRecordType(link), 3);
    EXPECT_EQ(PathKvHelper::GetKeyFileId(fwd), F);
    EXPECT_EQ(PathKvHelper::GetKeyFileId(link), L);
    // Both bounds are the parent's prefix plus a closing element, 0A below and 0B above. A hash
    // element, tagged 08, lies between them, so the order of elements is not that of their tag
    // bytes.
    EXPECT_EQ(Hex(PathKvHelper::FwdRangeOfParent(F).begin), Join({"02 03 02 01", F1Hex, "0A"}));
    EXPECT_EQ(Hex(PathKvHelper::FwdRangeOfParent(F).end), Join({"02 03 02 01", F1Hex, "0B"}));
}

} // namespace
} // namespace V3PathRecordsTestLocal
