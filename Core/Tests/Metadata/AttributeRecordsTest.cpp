/*
 * Checks the stored bytes of attribute keys and values for several filespace versions, and that
 * parsing gives back what was written. The helpers from CreateAttributeKvHelper only lay out and
 * take apart tuples, while FileAttributeKvHelperWrapper also encrypts with the context's keys and
 * fetches stream contents through a reader. Parsed values are ranges into the tuple they came
 * from, so the tuple must live as long as they are used.
 */
#include "Common/ThrownMessage.h"
#include "Metadata/DataStream/NullDataStreamReader.h"
#include "Metadata/KvHelpers/AttributeKvHelper.h"
#include "Metadata/KvHelpers/AttributeKvHelperWrapper.h"
#include "Metadata/KvHelpers/FileAttributeKvHelperWrapper.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"
#include "Metadata/KvHelpers/V10/AttributeKvHelper.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/TestCryptoContext.h"

#include <typeindex>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace AttributeRecordsTestLocal {

using namespace MetadataTest;

namespace {

const std::string Iv = "abcdefghijkl";
// The two hex texts spell the bytes of Iv and of the ciphertext 12345, so they must change
// together with those.
constexpr std::string_view IvHex = "61 62 63 64 65 66 67 68 69 6A 6B 6C";
constexpr std::string_view CiphertextHex = "31 32 33 34 35";

using AttributeRecordsTest = ::MetadataTest::MetadataTest;

TEST_F(AttributeRecordsTest, ValueFormsOfEachVersion)
{
    // Each part stands behind 11 and its length: 2 + 12 + 2 + 5 = 21 bytes. That is the hex 15
    // after 0F in versions 11 and 12, which nest the same bytes behind a tag, 0 for an encrypted
    // value and 1 for a stream.
    const std::string untagged = Join({"11 0C", IvHex, "11 05", CiphertextHex});
    const struct
    {
        std::uint16_t version;
        std::type_index helper;
        std::string encrypted;
        std::string stream; // empty: not representable
    } cases[] = {
        {4, typeid(V10::AttributeKvHelper), untagged, ""},
        {10, typeid(V10::AttributeKvHelper), untagged, ""},
        {11, typeid(AttributeKvHelper), Join({"02 00 0F 15", untagged}),
         Join({"02 01 0F 0D", FHex})},
        {12, typeid(AttributeKvHelper), Join({"02 00 0F 15", untagged}),
         Join({"02 01 0F 0D", FHex})},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version);
        const auto helper = CreateAttributeKvHelper(FilespaceVersion(c.version));
        // The factory returns a wrapper for each version, so the class that depends on the version
        // has to be read from the helper inside it.
        const auto& wrapper = dynamic_cast<const AttributeKvHelperWrapper&>(*helper);
        const auto& attr = wrapper.GetNodeKvHelper().GetAttrHelper();
        EXPECT_EQ(std::type_index(typeid(attr)), c.helper);

        const Tuple encrypted = helper->MakeAttributeValue(Iv, Bytes("12345"));
        EXPECT_EQ(Hex(encrypted), c.encrypted);
        // Starting from a file id shows that the parse switches the variant to the encrypted pair.
        FsEntryAttributeValue parsed = F;
        helper->ParseAttributeValue(encrypted, parsed);
        // The reference points into parsed, which the stream parse below overwrites, so the pair
        // is checked before that.
        const auto& pair = std::get<EncryptedAttributeValue>(parsed);
        EXPECT_EQ(AsText(pair.iv), Iv);
        EXPECT_EQ(AsText(pair.ciphertext), "12345");

        // The untagged form has no room to tell a stream from an encrypted pair, so versions 4 and
        // 10 refuse to write one.
        if (c.stream.empty())
        {
            EXPECT_EQ(
                ThrownMessage<FilespaceVersionException>([&] { helper->MakeAttributeValue(F); }),
                "Datastreams are not supported in filespace versions < V11");
            continue;
        }
        const Tuple stream = helper->MakeAttributeValue(F);
        EXPECT_EQ(Hex(stream), c.stream);
        helper->ParseAttributeValue(stream, parsed);
        EXPECT_EQ(std::get<FileId>(parsed), F);
    }
}

TEST_F(AttributeRecordsTest, KeysRangesAndPlainValuesThroughTheWrapper)
{
    const auto helper = CreateAttributeKvHelper(FilespaceVersion::V10);
    const Tuple key = helper->MakeAttributeKey({F, "ab", -1});
    // The name carries its length, 0D 02 61 62 for "ab", and the last number, -1, ends the key as
    // FF FF FF FF.
    EXPECT_EQ(Hex(key), Join({"02 02", FHex, "02 0A 0D 02 61 62 00 03 FF FF FF FF"}));
    EXPECT_TRUE(helper->IsAttributeKey(key));
    EXPECT_TRUE(Covers(helper->MakeAttributesRange(F), key));
    EXPECT_TRUE(Covers(helper->MakeNameRange(F, "ab"), key));
    // A name range matches the whole name and not a prefix: the range of "a" leaves "ab" out.
    EXPECT_FALSE(Covers(helper->MakeNameRange(F, "a"), key));
    EXPECT_FALSE(Covers(helper->MakeAttributesRange(L), key));

    const Tuple plain = helper->MakeAttributeValue(Bytes("pv"));
    EXPECT_EQ(Hex(plain), Golden("11 02 70 76"));
    FsEntryAttribute attribute;
    MemRange bytes;
    helper->ParseAttributeKeyValue(key, plain, attribute, bytes);
    EXPECT_EQ(attribute, (FsEntryAttribute{F, "ab", -1}));
    EXPECT_EQ(AsText(bytes), "pv");
    // The empty value leaves bytes as the parse before set it, still pointing into plain.
    helper->ParseAttributeKeyValue(key, Tuple(), attribute, bytes); // key only
    EXPECT_EQ(AsText(bytes), "pv");
    // Without a key beside it an empty value is an error, unlike in the call above.
    const std::string report = ParseFailure([&] { helper->ParseAttributeValue(Tuple(), bytes); });
    EXPECT_TRUE(Contains(report, "value.ElementCount() != 1")) << report;
}

TEST_F(AttributeRecordsTest, UnknownVersionIsRefused)
{
    // The error arises from asking for the filespace's own version, so that has to be unknown as
    // well.
    ScopedFilespaceVersion unknown{FilespaceVersion::Unknown};
    EXPECT_EQ(ThrownMessage<AssertionFailedException>(
                  [&] { CreateAttributeKvHelper(FilespaceVersion::Unknown); }),
              "Querying the filespace version before it is known.");
}

TEST_F(AttributeRecordsTest, MalformedValuesAreRefusedAndLeaveTheOutputAlone)
{
    const auto v11 = CreateAttributeKvHelper(FilespaceVersion::V11);
    const auto v10 = CreateAttributeKvHelper(FilespaceVersion::V10);
    const Tuple oneElement = MakeAdaptiveTuple(Bytes("x"));
    // Two elements pass the check of the count, so the parse gets as far as the unknown tag.
    const Tuple tagTwo = MakeAdaptiveTuple(
        std::uint8_t{2}, static_cast<const ConstTuple&>(MakeAdaptiveTuple(Bytes("x"))));
    // The starting value L lets the checks below see whether a failed parse wrote to out.
    FsEntryAttributeValue out = L;

    std::string report = ParseFailure([&] { v11->ParseAttributeValue(tagTwo, out); });
    EXPECT_TRUE(Contains(report, "AttributeKvHelper::ParseValue")) << report;
    EXPECT_TRUE(Contains(report, "Unexpected FsEntryAttributeType: ")) << report;
    EXPECT_TRUE(Contains(report, " 2")) << report;

    report = ParseFailure([&] { v11->ParseAttributeValue(oneElement, out); });
    EXPECT_TRUE(Contains(report, "AttributeKvHelper::ParseValue")) << report;
    EXPECT_TRUE(Contains(report, "value.ElementCount() != 2")) << report;

    // Version 10 also wants two elements, but here they are the IV and the ciphertext, without a
    // tag.
    report = ParseFailure([&] { v10->ParseAttributeValue(oneElement, out); });
    EXPECT_TRUE(Contains(report, "ParseAttributeKeyValue (encrypted)")) << report;
    EXPECT_TRUE(Contains(report, "value.ElementCount() != 2")) << report;
    EXPECT_EQ(std::get<FileId>(out), L);

    // A tag whose inner tuple lacks the ciphertext.
    const Tuple shortInner = MakeAdaptiveTuple(
        std::uint8_t{0}, static_cast<const ConstTuple&>(MakeAdaptiveTuple(Bytes("iv"))));
    // The outer count and the tag 0 are both right, so the missing part is noticed only on access
    // and surfaces as std::out_of_range instead of a parse error.
    EXPECT_THROW(v11->ParseAttributeValue(shortInner, out), std::out_of_range);
    EXPECT_EQ(std::get<FileId>(out), L);
}

TEST_F(AttributeRecordsTest, EmptyValueParsesOnlyTheKey)
{
    const auto helper = CreateAttributeKvHelper(FilespaceVersion::V11);
    const Tuple key = helper->MakeAttributeKey({F, "$zr.g", -2});
    FsEntryAttribute attribute;
    FsEntryAttributeValue out = L;
    helper->ParseAttributeKeyValue(key, Tuple(), attribute, out);
    EXPECT_EQ(attribute, (FsEntryAttribute{F, "$zr.g", -2}));
    EXPECT_EQ(std::get<FileId>(out), L);

    helper->ParseAttributeKeyValue(key, helper->MakeAttributeValue(L), attribute, out);
    EXPECT_EQ(std::get<FileId>(out), L);
    // The parsed ciphertext is a range into the value, which must outlive it.
    const Tuple encrypted = helper->MakeAttributeValue(Iv, Bytes("c"));
    // The variant moves from the file id to the encrypted pair, so out can be reused across values
    // of both kinds.
    helper->ParseAttributeKeyValue(key, encrypted, attribute, out);
    EXPECT_EQ(AsText(std::get<EncryptedAttributeValue>(out).ciphertext), "c");
}

// A reader that serves one stream's bytes, to show which operations reach it.
class OneStreamReader : public DataStreamReaderBase
{
public:
    // With limitToBuffer false the reader may fill more than the buffer holds: the caller's buffer
    // comes in with 0 bytes and leaves with the 12 of "stream bytes".
    std::uint64_t Read(const DataStreamReadRequest& request, BasicMutableBuffer& out) override
    {
        EXPECT_EQ(request.fileId, L);
        EXPECT_EQ(request.offset, 0u);
        EXPECT_FALSE(request.limitToBuffer);
        out.Copy(Bytes("stream bytes"), 0, 12);
        return 12;
    }
    // The size differs from the 12 bytes that Read serves, so a result of 4242 can only come from
    // this method.
    std::uint64_t GetSize(const FileId&) override { return 4242; }
};

class FileAttributeTest : public ::MetadataTest::MetadataTest
{
protected:
    // F alone gets keys; the tests use L where a key must be missing.
    FileAttributeTest()
    {
        context.fwdKeys[F] = context.GenerateKey();
        context.bwdKeys[F] = context.GenerateKey();
    }

    // The wrapper takes over the reader but holds just a pointer to the context, which as a member
    // of the fixture outlives the wrappers made in the tests.
    std::unique_ptr<FileAttributeKvHelperWrapper> MakeWrapper(
        std::unique_ptr<DataStreamReaderBase> reader = std::make_unique<NullDataStreamReader>())
    {
        return std::make_unique<FileAttributeKvHelperWrapper>(&context, std::move(reader));
    }

    TestCryptoContext context;
    const FsEntryAttribute attribute{F, "user.note", -1};
};

TEST_F(FileAttributeTest, ValuesRoundTripEncryptedWithAFreshIvEachWrite)
{
    // The two versions cover both stored forms, untagged for 4 and tagged for 11.
    for (const FilespaceVersion version : {FilespaceVersion::V4, FilespaceVersion::V11})
    {
        SCOPED_TRACE(version.GetValue());
        // MakeWrapper passes no version, so the filespace version must be set before the wrapper
        // is made and used.
        ScopedFilespaceVersion filespaceVersion{version};
        const auto wrapper = MakeWrapper();
        const Tuple key = wrapper->MakeAttributeKey(attribute);
        const Tuple first = wrapper->MakeAttributeValue(F, Bytes("secret value"));
        const Tuple second = wrapper->MakeAttributeValue(F, Bytes("secret value"));
        EXPECT_NE(Hex(first), Hex(second));
        EXPECT_EQ(Hex(first).find("73 65 63 72 65 74"), std::string::npos); // no plaintext

        // This helper splits the values without decrypting them, which gives access to the IV and
        // the ciphertext as stored.
        const auto helper = CreateAttributeKvHelper(version);
        FsEntryAttributeValue firstParts;
        FsEntryAttributeValue secondParts;
        helper->ParseAttributeValue(first, firstParts);
        helper->ParseAttributeValue(second, secondParts);
        const auto& a = std::get<EncryptedAttributeValue>(firstParts);
        const auto& b = std::get<EncryptedAttributeValue>(secondParts);
        EXPECT_EQ(a.iv.GetSize(), EncryptedData::IvSize);
        EXPECT_NE(AsText(a.iv), AsText(b.iv));
        // The ciphertext is as long as the plaintext "secret value", 12 bytes, and the size read
        // further down is the same.
        EXPECT_EQ(a.ciphertext.GetSize(), 12u);

        MutableBuffer content;
        FsEntryAttribute parsed;
        wrapper->ParseAttributeKeyValue(key, first, F, parsed, &content);
        EXPECT_EQ(parsed, attribute);
        EXPECT_EQ(Text(content), "secret value");

        // This overload gives a variant: the decrypted bytes for an encrypted value, or the file
        // id for a stream.
        AttributeContent resolved;
        wrapper->ParseAttributeValue(second, F, resolved);
        EXPECT_EQ(Text(std::get<MutableBuffer>(resolved)), "secret value");

        std::uint64_t size = 0;
        wrapper->ParseAttributeKeyValueSize(key, first, parsed, size);
        EXPECT_EQ(size, 12u);
    }
    // Versions 4 and later encrypt with the backward key.
    EXPECT_EQ(context.fwdLookups, 0);
    EXPECT_GT(context.bwdLookups, 0);
}

TEST_F(FileAttributeTest, EmptyPlaintextNeedsNoKey)
{
    const auto wrapper = MakeWrapper();
    const Tuple value = wrapper->MakeAttributeValue(L, MemRange()); // L has no key
    // The tag 0 is followed by an inner tuple of 4 bytes, an empty IV and an empty ciphertext of
    // 11 00 each. Parsing takes this pair as empty content and asks for no key either.
    EXPECT_EQ(Hex(value), Golden("02 00 0F 04 11 00 11 00"));

    MutableBuffer content;
    wrapper->ParseAttributeValue(value, L, content);
    EXPECT_EQ(content.GetSize(), 0u);
    // Starting from a file id shows that even empty content replaces what the variant held.
    AttributeContent resolved = L;
    wrapper->ParseAttributeValue(value, L, resolved);
    EXPECT_EQ(std::get<MutableBuffer>(resolved).GetSize(), 0u);
    // The counters are summed, so one lookup or encryption anywhere above would show.
    EXPECT_EQ(context.fwdLookups + context.bwdLookups + context.encryptions, 0);
}

TEST_F(FileAttributeTest, KeyOnlyParsesAndTheirErrors)
{
    const auto wrapper = MakeWrapper();
    const Tuple key = wrapper->MakeAttributeKey(attribute);
    FsEntryAttribute parsed;
    // A null buffer says that just the key is wanted, and then the empty value is accepted.
    wrapper->ParseAttributeKeyValue(key, Tuple(), F, parsed, nullptr);
    EXPECT_EQ(parsed, attribute);

    // The 7 shows that the size is written, as 0, and not left as it was.
    std::uint64_t size = 7;
    wrapper->ParseAttributeKeyValueSize(key, Tuple(), parsed, size);
    EXPECT_EQ(size, 0u);

    MutableBuffer content;
    // With a buffer to fill, the same empty value is refused, because the IV and the ciphertext
    // are expected.
    const std::string report =
        ParseFailure([&] { wrapper->ParseAttributeKeyValue(key, Tuple(), F, parsed, &content); });
    EXPECT_TRUE(Contains(report, "value.ElementCount() != 2")) << report;

    // A link whose key the chain cannot find: the chain's error, unchanged.
    EXPECT_EQ(
        ThrownMessage<InvalidKeyException>([&] { wrapper->MakeAttributeValue(L, Bytes("x")); }),
        "Could not find bwd crypto key for " + L.ToString());
}

TEST_F(FileAttributeTest, DataStreamValuesGoThroughTheReader)
{
    // Given an id and no bytes, the wrapper stores a reference to the stream L. The F passed to
    // the parses below is the entry that has the attribute, not the stream.
    const Tuple value = MakeWrapper()->MakeAttributeValue(L);
    const Tuple key = MakeWrapper()->MakeAttributeKey(attribute);

    MutableBuffer content;
    MakeWrapper()->ParseAttributeValue(value, F, content);
    EXPECT_EQ(content.GetSize(), 0u); // the null reader reads nothing

    const auto wrapper = MakeWrapper(std::make_unique<OneStreamReader>());
    wrapper->ParseAttributeValue(value, F, content);
    EXPECT_EQ(Text(content), "stream bytes");
    AttributeContent resolved;
    wrapper->ParseAttributeValue(value, F, resolved);
    // The variant gets the stream's id and not its bytes, so a caller who wants the contents must
    // read them or parse into a buffer.
    EXPECT_EQ(std::get<FileId>(resolved), L);
    FsEntryAttribute parsed;
    std::uint64_t size = 0;
    wrapper->ParseAttributeKeyValueSize(key, value, parsed, size);
    EXPECT_EQ(size, 4242u);
    // F has both keys, yet neither was looked up: a stream reference is stored and read without
    // the attribute keys.
    EXPECT_EQ(context.fwdLookups + context.bwdLookups, 0);
}

} // namespace

} // namespace AttributeRecordsTestLocal
