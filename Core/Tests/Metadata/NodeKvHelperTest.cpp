/*
 * Pins down how node records are keyed and which helper classes handle them in each filespace
 * version. A record key starts with the element 2, an id and a kind (attributes 10, base pointer
 * 16, metadata 20, node reference 25, backward 30, forward 40), so the records of one id sort by
 * kind and a family can be read as one key range. The fixture's tests compare bytes, key
 * predicates and parse errors directly, while NodeRangeTest fills a real store and checks what
 * each range returns. Expected bytes assume key stack 3 unless a test sets another, since it fixes
 * the width of the ids.
 */
#include "Common/ThrownMessage.h"
#include "MetaStore/StageChainTestSupport.h"
#include "Metadata/KvHelpers/AttributeKvHelper.h"
#include "Metadata/KvHelpers/BasePointerKvHelper.h"
#include "Metadata/KvHelpers/BwdKvHelper.h"
#include "Metadata/KvHelpers/FwdKvHelper.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetaKvHelper.h"
#include "Metadata/KvHelpers/NodeRefHelper.h"
#include "Metadata/KvHelpers/RangeKvHelper.h"
#include "Metadata/KvHelpers/V10/AttributeKvHelper.h"
#include "Metadata/KvHelpers/V10/BasePointerKvHelper.h"
#include "Metadata/KvHelpers/V10/BwdKvHelper.h"
#include "Metadata/KvHelpers/V10/FwdKvHelper.h"
#include "Metadata/KvHelpers/V10/MetaKvHelper.h"
#include "Metadata/KvHelpers/V10/RangeKvHelper.h"
#include "Metadata/KvHelpers/V4/BwdKvHelper.h"
#include "Metadata/KvHelpers/V4/FwdKvHelper.h"
#include "Metadata/KvHelpers/V6/MetaKvHelper.h"
#include "Metadata/KvHelpers/V8/MetaKvHelper.h"
#include "Metadata/MetadataTestSupport.h"

#include <typeindex>
#include <typeinfo>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace NodeKvHelperTestLocal {

using namespace MetadataTest;

namespace {

using Node = NodeKvHelper;

// The concrete classes of the six helpers behind one NodeKvHelper. std::type_index has no default
// constructor, so a set has to name all six.
struct HelperTypes
{
    std::type_index attr;
    std::type_index basePointer;
    std::type_index meta;
    std::type_index range;
    std::type_index bwd;
    std::type_index fwd;
};

// The getters return references to base classes; typeid of such a reference names the class of the
// object behind it, which is what tells one version's helper from another's.
HelperTypes TypesOf(const NodeKvHelper& helper)
{
    const auto& attr = helper.GetAttrHelper();
    const auto& basePointer = helper.GetBasePointerHelper();
    const auto& meta = helper.GetMetaHelper();
    const auto& range = helper.GetRangeHelper();
    const auto& bwd = helper.GetBwdHelper();
    const auto& fwd = helper.GetFwdHelper();
    return {typeid(attr),  typeid(basePointer), typeid(meta),
            typeid(range), typeid(bwd),         typeid(fwd)};
}

// From one set to the next, V4 to V6 changes the backward and forward helpers, V6 to V8 and V8 to
// V10 change the metadata helper alone, and V10 to V11 changes all six.
const HelperTypes V4Set{typeid(V10::AttributeKvHelper), typeid(V10::BasePointerKvHelper),
                        typeid(V6::MetaKvHelper),       typeid(V10::RangeKvHelper),
                        typeid(V4::BwdKvHelper),        typeid(V4::FwdKvHelper)};
const HelperTypes V6Set{typeid(V10::AttributeKvHelper), typeid(V10::BasePointerKvHelper),
                        typeid(V6::MetaKvHelper),       typeid(V10::RangeKvHelper),
                        typeid(V10::BwdKvHelper),       typeid(V10::FwdKvHelper)};
const HelperTypes V8Set{typeid(V10::AttributeKvHelper), typeid(V10::BasePointerKvHelper),
                        typeid(V8::MetaKvHelper),       typeid(V10::RangeKvHelper),
                        typeid(V10::BwdKvHelper),       typeid(V10::FwdKvHelper)};
const HelperTypes V10Set{typeid(V10::AttributeKvHelper), typeid(V10::BasePointerKvHelper),
                         typeid(V10::MetaKvHelper),      typeid(V10::RangeKvHelper),
                         typeid(V10::BwdKvHelper),       typeid(V10::FwdKvHelper)};
const HelperTypes V11Set{typeid(AttributeKvHelper), typeid(BasePointerKvHelper),
                         typeid(MetaKvHelper),      typeid(RangeKvHelper),
                         typeid(BwdKvHelper),       typeid(FwdKvHelper)};

// Compares member by member, so that a failure names the helper that differs; the version comes
// from the caller's trace where there is one.
void ExpectTypes(const HelperTypes& actual, const HelperTypes& expected)
{
    EXPECT_EQ(actual.attr, expected.attr);
    EXPECT_EQ(actual.basePointer, expected.basePointer);
    EXPECT_EQ(actual.meta, expected.meta);
    EXPECT_EQ(actual.range, expected.range);
    EXPECT_EQ(actual.bwd, expected.bwd);
    EXPECT_EQ(actual.fwd, expected.fwd);
}

using NodeKvHelperTest = ::MetadataTest::MetadataTest;

// Up to V10Set, a set serves the version it is named for and the one before: 3 and 4 give V4Set, 5
// and 6 V6Set, 7 and 8 V8Set, 9 and 10 V10Set. V11Set serves 11 and 12.
TEST_F(NodeKvHelperTest, EachVersionGetsItsHelperSet)
{
    const struct
    {
        FilespaceVersion version;
        const HelperTypes& expected;
    } cases[] = {
        {FilespaceVersion::V3, V4Set},   {FilespaceVersion::V4, V4Set},
        {FilespaceVersion(5), V6Set},    {FilespaceVersion::V6, V6Set},
        {FilespaceVersion::V7, V8Set},   {FilespaceVersion::V8, V8Set},
        {FilespaceVersion::V9, V10Set},  {FilespaceVersion::V10, V10Set},
        {FilespaceVersion::V11, V11Set}, {FilespaceVersion::V12, V11Set},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.version.ToString());
        ExpectTypes(TypesOf(*NodeKvHelper::Create(testCase.version)), testCase.expected);
    }
}

TEST_F(NodeKvHelperTest, VersionZeroTakesTheKnownVersionAndFailsWhileItIsUnknown)
{
    {
        // The fixture has put version 11 in force, so getting V8Set shows that the version is
        // looked up at the moment of the call. The inner scope ends here, and version 11 is back
        // before the next override begins.
        ScopedFilespaceVersion known(FilespaceVersion::V8);
        ExpectTypes(TypesOf(*NodeKvHelper::Create(FilespaceVersion::Unknown)), V8Set);
    }
    ScopedFilespaceVersion unknown(FilespaceVersion::Unknown);
    // With no version in force either, creation fails with an assertion and does not fall back to
    // some default set.
    EXPECT_EQ(ThrownMessage<AssertionFailedException>(
                  [] { NodeKvHelper::Create(FilespaceVersion::Unknown); }),
              "Querying the filespace version before it is known.");
}

TEST_F(NodeKvHelperTest, KeysHaveTheirStoredBytes)
{
    // Ten bytes, two more than a backward key keeps, so that the cut to eight shows in the
    // expected bytes: 11 0A in the forward key, 11 08 in the backward one.
    const std::string name = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A";
    const Tuple fwdKey = Node::FwdBase::MakeKey(F, Bytes(name));
    const auto helper = NodeKvHelper::Create(FilespaceVersion::V11);
    // The value supplies the link id L, which becomes the leading id of the backward key.
    const Tuple fwdValue = helper->GetFwdHelper().MakeValue(FwdValueParams(
        MemRange(), L, F, 1, MemRange(), std::nullopt, MemRange(), MemRange(), false));
    // The kinds appear in hexadecimal here: 0A is 10, 14 is 20, 19 is 25, 1E is 30 and 28 is 40.
    // The attribute's -1 is stored as the uint32 FF FF FF FF. The local index puts the node ahead
    // of the file id, so that the entries of one node lie side by side.
    const struct
    {
        const char* what;
        Tuple key;
        std::string expected;
    } cases[] = {
        {"attribute", Node::AttrBase::MakeKey({F, "ab", -1}),
         Join({"02 02", FHex, "02 0A", "0D 02 61 62 00", "03 FF FF FF FF"})},
        {"global metadata", Node::MetaBase::MakeGlobalMetadataKey(F),
         Join({"02 02", FHex, "02 14"})},
        {"local metadata", Node::MetaBase::MakeLocalMetadataKey(F, NodeId(7u)),
         Join({"02 02", FHex, "02 14", "03 07 00 00 00"})},
        {"local index",
         Node::MetaBase::CreateLocalMetadataIndex(
             Node::MetaBase::MakeLocalMetadataKey(F, NodeId(7u)))
             .key,
         Join({"02 80", "03 07 00 00 00", FHex})},
        {"node reference", Node::NodeRefHelper::MakeKey(F, L),
         Join({"02 02", FHex, "02 19", LHex})},
        {"directory prefix", Node::FwdBase::MakeDirPrefix(F), Join({"02 02", FHex, "02 28"})},
        {"forward", fwdKey, Join({"02 02", FHex, "02 28", "11 0A 01 02 03 04 05 06 07 08 09 0A"})},
        {"backward", helper->GetFwdHelper().MakeBwdKeyFromFwd({fwdKey, fwdValue}).key,
         Join({"02 02", LHex, "02 1E", FHex, "11 08 01 02 03 04 05 06 07 08"})},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.what);
        EXPECT_EQ(Hex(testCase.key), testCase.expected);
    }

    // A prefix handed over to become a range's begin key makes the bytes of a lent one.
    const Tuple dirPrefix = Node::FwdBase::MakeDirPrefix(F);
    // The cast passes the prefix as a lent ConstTuple, so dirPrefix keeps its bytes for the
    // comparison further down.
    const TupleRange lent =
        KvHelperSupport::MakePrefixRange(static_cast<const ConstTuple&>(dirPrefix));
    const TupleRange handedOver = Node::FwdBase::MakeDirEntriesRange(F);
    EXPECT_EQ(Hex(handedOver.begin), Hex(lent.begin));
    EXPECT_EQ(Hex(handedOver.end), Hex(lent.end));
    // rfind with position 0 can match only at the very start, so this checks that the begin key
    // starts with the prefix's bytes.
    EXPECT_EQ(Hex(lent.begin).rfind(Hex(dirPrefix), 0), 0u);
    EXPECT_NE(Hex(lent.begin), Hex(lent.end));

    // A node's records range is written in one go: its bounds keep the bytes of the kind's key
    // with Min or Max appended to it, under both versions and both id widths.
    const auto nodeRangeHasComposedBounds = [](const FileId& id) {
        const auto v10 = NodeKvHelper::Create(FilespaceVersion::V10);
        const auto v11 = NodeKvHelper::Create(FilespaceVersion::V11);
        // Kind 10, the attributes, is where the range begins in both versions. Version 10 ends it
        // after the metadata, kind 20; version 11 goes on to kind 25 (hex 19) and so takes in the
        // node references.
        const Tuple attributes = MakeAdaptiveTuple(std::uint8_t{2}, id, std::uint8_t{10});
        const Tuple begin(attributes, TupleElement::Min());
        const TupleRange old = v10->GetRangeHelper().MakeNodeRecordsRange(id);
        EXPECT_EQ(Hex(old.begin), Hex(begin));
        EXPECT_EQ(Hex(old.end),
                  Hex(Tuple(Node::MetaBase::MakeGlobalMetadataKey(id), TupleElement::Max())));
        const TupleRange current = v11->GetRangeHelper().MakeNodeRecordsRange(id);
        EXPECT_EQ(Hex(current.begin), Hex(begin));
        EXPECT_EQ(Hex(current.end),
                  Hex(Tuple(MakeAdaptiveTuple(std::uint8_t{2}, id, std::uint8_t{0x19}),
                            TupleElement::Max())));
    };
    nodeRangeHasComposedBounds(F);
    nodeRangeHasComposedBounds(FileId(L));

    // Key stack 2 stores ids in 6 + 2 bytes.
    ScopedKeyStackVersion keyStack2(KeyStackVersion::V2);
    // After the same leading 05, the counter 0x0102 takes six bytes and node 7 takes two. FHex and
    // LHex hold for key stack 3 only, so the bytes are written out here, and this part has to stay
    // behind the comparisons that use them.
    EXPECT_EQ(Hex(Node::MetaBase::MakeGlobalMetadataKey(F)),
              Golden("02 02  05 02 01 00 00 00 00 07 00  02 14"));
    // The lambda composes its expected bounds from the id on each call, so it follows the narrower
    // width without change.
    nodeRangeHasComposedBounds(F);
}

// The predicates go by the leading 2 and the kind, not by a complete key: (2, F, 10) counts as an
// attribute key although it has neither name nor number. Global and local metadata share kind 20
// and differ in the node id that follows it. Keys too short to have a kind are answered with
// false, not with an exception.
TEST_F(NodeKvHelperTest, KeyTestsAnswerShortAndForeignKeysWithoutReadingPastThem)
{
    const Tuple name = MakeAdaptiveTuple(std::string_view("12345678"));
    const struct
    {
        const char* what;
        Tuple key;
        bool attribute, fwd, bwd, metadata, global, local;
    } cases[] = {
        {"empty", Tuple(), false, false, false, false, false, false},
        {"(2)", MakeAdaptiveTuple(std::uint8_t{2}), false, false, false, false, false, false},
        {"(2, F)", MakeAdaptiveTuple(std::uint8_t{2}, F), false, false, false, false, false, false},
        {"(2, F, 10)", MakeAdaptiveTuple(std::uint8_t{2}, F, std::uint8_t{10}), true, false, false,
         false, false, false},
        {"attribute", Node::AttrBase::MakeKey({F, "a", 3}), true, false, false, false, false,
         false},
        {"forward", Node::FwdBase::MakeKey(F, Bytes("12345678")), false, true, false, false, false,
         false},
        {"backward", MakeAdaptiveTuple(std::uint8_t{2}, L, std::uint8_t{30}, F, Bytes("12345678")),
         false, false, true, false, false, false},
        {"global", Node::MetaBase::MakeGlobalMetadataKey(F), false, false, false, true, true,
         false},
        {"local", Node::MetaBase::MakeLocalMetadataKey(F, NodeId(3u)), false, false, false, true,
         false, true},
        // The kind byte is compared whatever the element's kind.
        {"uint32 kind", MakeAdaptiveTuple(std::uint8_t{2}, F, std::uint32_t{40}), false, true,
         false, false, false, false},
        {"space 3", MakeAdaptiveTuple(std::uint8_t{3}, F, std::uint8_t{40}), false, false, false,
         false, false, false},
        {"text", MakeAdaptiveTuple(std::string_view("rec"), std::string_view("a")), false, false,
         false, false, false, false},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.what);
        EXPECT_EQ(Node::AttrBase::IsAttributeKey(testCase.key), testCase.attribute);
        EXPECT_EQ(Node::FwdBase::IsFwdKey(testCase.key), testCase.fwd);
        EXPECT_EQ(Node::BwdBase::IsBwdKey(testCase.key), testCase.bwd);
        EXPECT_EQ(Node::MetaBase::IsMetadataKey(testCase.key), testCase.metadata);
        EXPECT_EQ(Node::MetaBase::IsGlobalMetadataKey(testCase.key), testCase.global);
        EXPECT_EQ(Node::MetaBase::IsLocalMetadataKey(testCase.key), testCase.local);
    }
}

TEST_F(NodeKvHelperTest, LocalMetadataIndexMapsBothWays)
{
    const Tuple local = Node::MetaBase::MakeLocalMetadataKey(F, NodeId(7u));
    // (2, F, 20, node 7) becomes (128, node 7, F). Both ids are in the index key, so the record's
    // key can be rebuilt from it and the value stays empty.
    const KeyValue index = Node::MetaBase::CreateLocalMetadataIndex(local);
    EXPECT_TRUE(index.value.IsEmpty());
    EXPECT_EQ(Hex(Node::MetaBase::LocalMetadataKeyFromIndex(index.key)), Hex(local));
    EXPECT_EQ(Node::MetaBase::GetNodeId(local), NodeId(7u));
    EXPECT_EQ(Node::MetaBase::GetFileId(local), F);

    // A global record names no node, so there is nothing to index it by; the empty key tells the
    // caller to write no entry.
    const KeyValue none =
        Node::MetaBase::CreateLocalMetadataIndex(Node::MetaBase::MakeGlobalMetadataKey(F));
    EXPECT_TRUE(none.key.IsEmpty());
    EXPECT_TRUE(none.value.IsEmpty());
    // The way back takes index keys only. A local metadata key passed in by itself gives an empty
    // key, again without an exception.
    EXPECT_TRUE(Node::MetaBase::LocalMetadataKeyFromIndex(local).IsEmpty());
    // Node 0 is the answer for a metadata key that has no node id.
    EXPECT_EQ(Node::MetaBase::GetNodeId(Node::MetaBase::MakeGlobalMetadataKey(F)), NodeId(0u));
}

TEST_F(NodeKvHelperTest, AttributeKeysParseOnlyWithFiveElements)
{
    // Filled with values that the key below does not have, so that a parse which failed halfway
    // would show in a changed field.
    FsEntryAttribute parsed{L, "kept", 5};
    const Tuple fourElements =
        MakeAdaptiveTuple(std::uint8_t{2}, F, std::uint8_t{10}, std::string_view("a"));
    // Caught by hand because the report's text matters as well as the type; ADD_FAILURE covers the
    // case that nothing is thrown.
    try
    {
        Node::AttrBase::ParseKey(fourElements, parsed);
        ADD_FAILURE() << "four elements accepted";
    }
    catch (const KeyValueParseException& error)
    {
        // A dynamic_cast to a reference throws std::bad_cast when the types do not fit, so an
        // error that lacks the wrapper's reports fails the test here.
        const auto& details = dynamic_cast<const ExceptionWrapperBase&>(error);
        EXPECT_STREQ(details.GetWhat(), "Error parsing expected key or value structure.");
        // The brief report quotes the condition that was not met, which tells this parse error
        // from others with the same message.
        EXPECT_NE(std::string(details.GetBriefReport()).find("key.ElementCount() != 5"),
                  std::string::npos);
    }
    EXPECT_EQ(parsed, (FsEntryAttribute{L, "kept", 5}));

    // Elements 0 and 2 are not checked.
    Node::AttrBase::ParseKey(MakeAdaptiveTuple(std::uint8_t{2}, F, std::uint8_t{11},
                                               std::string_view("name"), std::uint32_t{0xFFFFFFFE}),
                             parsed);
    // Kind 11 went through, so telling attribute keys from others is left to IsAttributeKey. The
    // stored uint32 FFFFFFFE comes back as the signed number -2.
    EXPECT_EQ(parsed, (FsEntryAttribute{F, "name", -2}));

    MemRange bytes;
    // bytes is a range over memory and not a string of its own, so the value is kept in a local
    // until the bytes have been compared.
    const Tuple value = Node::AttrBase::MakeValue(Bytes("val"));
    Node::AttrBase::Parse(Node::AttrBase::MakeKey({F, "x", -1}), value, parsed, bytes);
    EXPECT_EQ(std::string(bytes.GetData(), bytes.GetSize()), "val");
    // An attribute value with one element has just been accepted; two elements are a parse error.
    EXPECT_EQ(ThrownMessage<KeyValueParseException>([&] {
                  Node::AttrBase::ParseValue(MakeAdaptiveTuple(Bytes("a"), Bytes("b")), bytes);
              }),
              "Error parsing expected key or value structure.");
}

TEST_F(NodeKvHelperTest, ShortNameKeysAreParseErrors)
{
    // MakeKey accepts seven bytes without complaint. The length is checked only when the name key
    // is read back, so a short name surfaces in the reader and not in the writer.
    const Tuple shortKey = Node::FwdBase::MakeKey(F, Bytes("1234567"));
    EXPECT_THROW(Node::FwdBase::GetNameKey(shortKey), KeyValueParseException);
    EXPECT_THROW(Node::FwdBase::NameKeyToString(Bytes("1234567")), KeyValueParseException);
    const auto helper = NodeKvHelper::Create(FilespaceVersion::V11);
    // The value is well formed, so the error below can come only from the short name in the key.
    const Tuple value = helper->GetFwdHelper().MakeValue(
        FwdValueParams(MemRange(), F, 1, MemRange(), std::nullopt, MemRange(), MemRange(), false));
    EXPECT_THROW(helper->GetFwdHelper().MakeBwdKeyFromFwd({shortKey, value}),
                 KeyValueParseException);

    // Eight bytes are needed and only the first eight count: 123456789 gives 12345678, and
    // abcdefghij gives abcdefgh.
    EXPECT_EQ(Node::FwdBase::GetNameKey(Node::FwdBase::MakeKey(F, Bytes("123456789"))), "12345678");
    EXPECT_EQ(Node::FwdBase::NameKeyToString(Bytes("abcdefghij")), "abcdefgh");
}

// A node's records of every kind, between the records of its neighbours, in a real store: each
// range must hold exactly its own family.
class NodeRangeTest : public ::testing::TestWithParam<bool>
{
protected:
    // In force before Fill encodes its first id and until the chain, a local of the test, is gone.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};

    // Stores the keys with empty values, since the ranges are judged by their keys alone. The
    // expected lists of the test are written against exactly these records, so a key added here
    // may have to be added there too.
    void Fill(StageChainTest::StageChain& chain)
    {
        // One counter below and one above F's 0x0102. A range whose bounds reach past F's id would
        // bring in the attribute z of the one or a of the other.
        const FileId before(NodeId(7u), 0x0101);
        const FileId after(NodeId(7u), 0x0103);
        // F has at least one record of each kind: attributes with two numbers under one name, the
        // base pointer, global and local metadata, a node reference, a backward record and two
        // forward records.
        const Tuple keys[] = {
            Node::AttrBase::MakeKey({before, "z", -1}),
            Node::AttrBase::MakeKey({F, "a", -1}),
            Node::AttrBase::MakeKey({F, "a", 4}),
            Node::AttrBase::MakeKey({F, "b", -1}),
            MakeAdaptiveTuple(std::uint8_t{2}, F, std::uint8_t{16}),
            Node::MetaBase::MakeGlobalMetadataKey(F),
            Node::MetaBase::MakeLocalMetadataKey(F, NodeId(3u)),
            Node::NodeRefHelper::MakeKey(F, L),
            MakeAdaptiveTuple(std::uint8_t{2}, F, std::uint8_t{30}, L, Bytes("12345678")),
            Node::FwdBase::MakeKey(F, Bytes("name-key-1")),
            Node::FwdBase::MakeKey(F, Bytes("name-key-2")),
            Node::AttrBase::MakeKey({after, "a", -1}),
        };
        const auto batch = chain.Store().CreateWriteBatch();
        for (const Tuple& key : keys)
        {
            batch->Put(key, Tuple());
        }
        chain.Store().Commit(batch);
    }

    // The text forms of the keys that the range holds, sorted as texts.
    static std::vector<std::string> Keys(StageChainTest::StageChain& chain, const TupleRange& range)
    {
        // Since the result follows the order of the texts and not that of the stored keys, the
        // expected lists have to be in text order too.
        std::vector<std::string> keys;
        for (const auto& [key, value] : chain.Read(range))
        {
            keys.push_back(key);
        }
        return keys;
    }

    static std::string KeyText(const Tuple& key) { return StageChainTest::Text(key); }
};

INSTANTIATE_TEST_SUITE_P(Backends, NodeRangeTest, ::testing::Bool(), StageChainTest::BackendName);

TEST_P(NodeRangeTest, RangesHoldExactlyTheirFamilies)
{
    // An empty list of stages, so the ranges are tried on the backend without a stage that could
    // change or add records.
    StageChainTest::StageChain chain(GetParam(),
                                     [] { return std::vector<std::shared_ptr<MetaStoreStage>>{}; });
    Fill(chain);
    const auto v10 = NodeKvHelper::Create(FilespaceVersion::V10);
    const auto v11 = NodeKvHelper::Create(FilespaceVersion::V11);
    const Tuple global = Node::MetaBase::MakeGlobalMetadataKey(F);
    const Tuple local = Node::MetaBase::MakeLocalMetadataKey(F, NodeId(3u));
    const Tuple basePointer = MakeAdaptiveTuple(std::uint8_t{2}, F, std::uint8_t{16});
    const Tuple nodeRef = Node::NodeRefHelper::MakeKey(F, L);
    // In the order of their texts.
    const std::vector<std::string> attributes = {KeyText(Node::AttrBase::MakeKey({F, "a", 4})),
                                                 KeyText(Node::AttrBase::MakeKey({F, "a", -1})),
                                                 KeyText(Node::AttrBase::MakeKey({F, "b", -1}))};
    // Takes the first list by value, so that attributes and ownUpToMetadata stay as they are for
    // the comparisons that follow.
    auto concat = [](std::vector<std::string> first, const std::vector<std::string>& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    // Kinds 10, 16 and 20, which are a node's own records in version 10. Version 11 adds the node
    // reference, kind 25, on top of them.
    const std::vector<std::string> ownUpToMetadata =
        concat(attributes, {KeyText(basePointer), KeyText(global), KeyText(local)});

    EXPECT_EQ(Keys(chain, Node::AttrBase::MakeAttributesRange(F)), attributes);
    // The first two entries are the records named a, with the numbers 4 and -1; the record named b
    // must stay out.
    EXPECT_EQ(Keys(chain, Node::AttrBase::MakeNameRange(F, "a")),
              std::vector<std::string>(attributes.begin(), attributes.begin() + 2));
    EXPECT_EQ(Keys(chain, Node::MetaBase::MakeMetadataRange(F)),
              (std::vector<std::string>{KeyText(global), KeyText(local)}));
    EXPECT_EQ(Keys(chain, v10->GetRangeHelper().MakeNodeRecordsRange(F)), ownUpToMetadata);
    EXPECT_EQ(Keys(chain, v11->GetRangeHelper().MakeNodeRecordsRange(F)),
              concat(ownUpToMetadata, {KeyText(nodeRef)}));
    // The layout range leaves the node's local metadata out in both versions. Version 11 also
    // takes in kind 16, the base pointer's record, which version 10 passes over.
    EXPECT_EQ(Keys(chain, v10->GetRangeHelper().MakeLayoutRange(F)),
              (std::vector<std::string>{KeyText(global)}));
    EXPECT_EQ(Keys(chain, v11->GetRangeHelper().MakeLayoutRange(F)),
              (std::vector<std::string>{KeyText(basePointer), KeyText(global)}));
    EXPECT_EQ(Keys(chain, Node::NodeRefHelper::MakeRange(F)),
              (std::vector<std::string>{KeyText(nodeRef)}));
    // Fill writes a single backward record for F, so the count is enough; a bound too wide would
    // add a node reference or a forward record.
    EXPECT_EQ(Keys(chain, Node::BwdBase::MakeBwdRange(F)).size(), 1u);
    EXPECT_EQ(Keys(chain, Node::FwdBase::MakeDirEntriesRange(F)),
              (std::vector<std::string>{KeyText(Node::FwdBase::MakeKey(F, Bytes("name-key-1"))),
                                        KeyText(Node::FwdBase::MakeKey(F, Bytes("name-key-2")))}));
    // What a pin of the entry by its id holds: its own records, and a directory's listing.
    EXPECT_EQ(Keys(chain, v10->MakeEntryRange(F)), ownUpToMetadata);
    EXPECT_EQ(Keys(chain, v11->MakeEntryRange(F)), concat(ownUpToMetadata, {KeyText(nodeRef)}));
    EXPECT_EQ(Keys(chain, v11->MakeDirEntriesRange(F)),
              Keys(chain, Node::FwdBase::MakeDirEntriesRange(F)));
    // The two names share their first eight bytes, name-key, and differ only in the tenth. Finding
    // just one record shows that the range is built from the whole name and not from the shortened
    // name key.
    EXPECT_EQ(Keys(chain, Node::FwdBase::MakeEntryRange(F, Bytes("name-key-2"))),
              (std::vector<std::string>{KeyText(Node::FwdBase::MakeKey(F, Bytes("name-key-2")))}));
}

TEST_F(NodeKvHelperTest, NodeRecordTestsFollowTheVersion)
{
    const auto v10 = NodeKvHelper::Create(FilespaceVersion::V10);
    const auto v11 = NodeKvHelper::Create(FilespaceVersion::V11);
    // 9 lies just below the lowest kind, 30 and 40 are the backward and forward records, which do
    // not count as a node's own, and 25 is the one kind on which the two versions disagree.
    const struct
    {
        std::uint8_t kind;
        bool v10, v11;
    } kinds[] = {{9, false, false}, {10, true, true},   {16, true, true},  {20, true, true},
                 {25, false, true}, {30, false, false}, {40, false, false}};
    for (const auto& testCase : kinds)
    {
        // Converted because a uint8_t would be streamed into the trace as a character and not as a
        // number.
        SCOPED_TRACE(int(testCase.kind));
        const Tuple key = MakeAdaptiveTuple(std::uint8_t{2}, F, testCase.kind);
        EXPECT_EQ(v10->GetRangeHelper().IsNodeRecordKey(key), testCase.v10);
        EXPECT_EQ(v11->GetRangeHelper().IsNodeRecordKey(key), testCase.v11);
    }
    // The kind must be a uint8 element; short keys are no node records.
    EXPECT_FALSE(v11->GetRangeHelper().IsNodeRecordKey(
        MakeAdaptiveTuple(std::uint8_t{2}, F, std::uint32_t{20})));
    EXPECT_FALSE(v11->GetRangeHelper().IsNodeRecordKey(MakeAdaptiveTuple(std::uint8_t{2}, F)));

    // A range matches by either bound.
    const Tuple attribute = Node::AttrBase::MakeKey({F, "a", -1});
    const Tuple forward = Node::FwdBase::MakeKey(F, Bytes("12345678"));
    const Tuple reference = Node::NodeRefHelper::MakeKey(F, L);
    EXPECT_TRUE(v10->GetRangeHelper().RangeMatches(TupleRange(attribute, forward)));
    // The bounds are in reverse order and still match: each is tested by its own kind, and their
    // order is not looked at.
    EXPECT_TRUE(v10->GetRangeHelper().RangeMatches(TupleRange(forward, attribute)));
    EXPECT_FALSE(v10->GetRangeHelper().RangeMatches(TupleRange(forward, forward)));
    // The node reference decides here: kind 25 is no node record in version 10, and the forward
    // key is none in either version, so only version 11 matches.
    EXPECT_FALSE(v10->GetRangeHelper().RangeMatches(TupleRange(reference, forward)));
    EXPECT_TRUE(v11->GetRangeHelper().RangeMatches(TupleRange(reference, forward)));
    // The bounds keep kinds 10 and 20 as their third element, ahead of the appended Min and Max,
    // so a range that the helper made itself is recognised as well.
    EXPECT_TRUE(v10->GetRangeHelper().RangeMatches(v10->GetRangeHelper().MakeNodeRecordsRange(F)));
}

} // namespace

} // namespace NodeKvHelperTestLocal
