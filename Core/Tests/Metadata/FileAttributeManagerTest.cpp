/*
 * Drives the attribute manager through set, get, list, remove, copy and change notification, over
 * a store in memory and over LMDB. Calls through the manager go to a recording store, which notes
 * the keys of each commit and passes the batch on. The Write and Records helpers reach the store
 * beneath it directly, so seeding and inspecting leave the recorded commits alone. Values are
 * either encrypted into the record or kept in the stream doubles, whose readers and writers share
 * one state. Work on the store runs through Do.
 */
#include "Metadata/FileAttributeManager.h"

#include "Common/BasicTypes/InvalidConfigException.h"
#include "Common/ThrownMessage.h"
#include "Crypto/AESCrypto.h"
#include "Metadata/DataStream/NullDataStreamReader.h"
#include "Metadata/FsCryptoContext.h"
#include "Metadata/Helpers/SetAttributeHelper.h"
#include "Metadata/KvHelpers/FileAttributeKvHelperWrapper.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/ManagerStoreTestSupport.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/RawFileSystemManager.h"
#include "Metadata/TestCryptoContext.h"
#include "Support/MetaStore/CountingTupleKeyStore.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileAttributeManagerTestLocal {

using namespace MetadataTest;

namespace {

// The manager under test acts for node 7, so records of visibility 7 are its own and those of 8
// belong to another node.
const NodeId Own(7u);
const FileId Node(NodeId(1u), 500);
const FileId Other(NodeId(1u), 501);
constexpr std::uint32_t Limit = GetAttrParams::LimitToBuffer;
constexpr std::uint32_t InPlace = SetAttrParams::UpdateInPlace;
// The tests compare whole messages, so a change of wording in the manager has to be made here too.
const std::string EmptyNameMessage = "The attribute name must not be empty.";
const std::string NoNodeIdMessage =
    "Node ID is not set - it's required for attribute visibility filtering.";

// Data streams in memory, shared by the reader and the writer doubles: names beginning "big."
// go to streams; every call is recorded.
struct Streams
{
    struct Write
    {
        std::string name;
        std::string value;
        std::uint64_t position;
        bool updateInPlace;
        FileId fileId;
        std::optional<std::string> path;
        // The stream id as the manager passed it, nil when a new stream was wanted. The id that
        // the writer then assigns is not kept here.
        FileId streamIn;
    };

    std::map<FileId, std::string> contents;
    std::vector<Write> writes;
    std::vector<DataStreamReadRequest> reads;
    std::vector<std::uint64_t> sizesAsked;
    // Numbers new streams in order of creation. The first gets 1, which the stream test relies on.
    std::uint64_t next = 1;
};

// The helper and the manager each own a reader, bound to the same Streams, which has to outlive
// them.
class StreamReader : public DataStreamReaderBase
{
public:
    explicit StreamReader(Streams& streams)
        : streams(streams)
    {}

    std::uint64_t Read(const DataStreamReadRequest& request, BasicMutableBuffer& out) override
    {
        streams.reads.push_back(request);
        // An unknown stream id throws from at, so reading a stream that was never written fails
        // the test.
        const std::string& content = streams.contents.at(request.fileId);
        // The offset is clamped because substr throws beyond the end. For "hXYlo", offset 1 and a
        // limited 3-byte buffer, the part is "XYlo" and is then cut to "XYl".
        std::string part = content.substr(std::min<std::size_t>(request.offset, content.size()));
        if (request.limitToBuffer)
        {
            part.resize(std::min(part.size(), out.GetSize()));
        }
        if (!part.empty())
        {
            out.Copy(Bytes(part), 0, part.size());
        }
        // An empty part leaves the buffer untouched, so the returned count is what tells the
        // caller how many bytes are valid.
        return part.size();
    }

    std::uint64_t GetSize(const FileId& stream) override
    {
        return streams.contents.at(stream).size();
    }

private:
    Streams& streams;
};

class StreamWriter : public DataStreamWriterBase
{
public:
    explicit StreamWriter(Streams& streams)
        : streams(streams)
    {}

    // Creates a stream when the id is nil and hands the new id back through the pointer; otherwise
    // it changes the stream it was given.
    void Write(const DataStreamWriteRequest& request, FileId* streamId) override
    {
        const std::string value(request.value.GetData(), request.value.GetSize());
        // Recorded before the id is filled in, so streamIn shows whether the manager asked for a
        // new stream.
        streams.writes.push_back({request.name, value, request.position, request.updateInPlace,
                                  request.fileId, request.path, *streamId});
        if (streamId->IsNil())
        {
            *streamId = FileId(NodeId(3u), streams.next++);
        }
        std::string& content = streams.contents[*streamId];
        // Without the in-place flag the old content is dropped first, and a position past zero
        // then leaves zero bytes in front of the value.
        if (!request.updateInPlace)
        {
            content.clear();
        }
        // Padding first keeps the position within the string, as replace requires. For "hello"
        // with "XY" at 1, the size 5 is not below 3, so nothing is added and the result is
        // "hXYlo".
        if (content.size() < request.position + value.size())
        {
            content.resize(request.position + value.size(), '\0');
        }
        content.replace(request.position, value.size(), value);
    }

    // Decides by name alone but notes the size, so a test can see whether the manager asked and
    // with what total.
    bool ShouldUseDataStream(const std::string& name, std::uint64_t totalSize) override
    {
        streams.sizesAsked.push_back(totalSize);
        return name.starts_with("big.");
    }

private:
    Streams& streams;
};

// The store as the manager reaches it, keeping the keys of every committed batch ("put " or
// "delete " and the key) so a test sees what one change wrote.
class RecordingStore : public CountingTupleKeyStore
{
public:
    // Notes the keys of puts and deletes in call order and forwards every operation to the batch
    // it wraps. Ranges are forwarded without being noted.
    class Batch : public TupleWriteBatch
    {
    public:
        explicit Batch(std::shared_ptr<TupleWriteBatch> inner)
            : inner(std::move(inner))
        {}

        void Put(const ConstTuple& key, const ConstTuple& value) override
        {
            Record(true, key);
            inner->Put(key, value);
        }
        void Delete(const ConstTuple& key) override
        {
            Record(false, key);
            inner->Delete(key);
        }
        void Visit(const Visitor& visitor) const override { inner->Visit(visitor); }
        std::uint64_t GetSize() const override { return inner->GetSize(); }
        void AddRange(const TupleRange& range) override { inner->AddRange(range); }
        void DeleteRange(const TupleRange& range) override { inner->DeleteRange(range); }

        // Keeps a copy of the key, because the caller's tuple need not live as long as the record
        // of it.
        void Record(bool put, const ConstTuple& key)
        {
            Tuple copy;
            copy.Assign(key);
            keys.emplace_back(put, std::move(copy));
        }

        std::shared_ptr<TupleWriteBatch> inner;
        std::vector<std::pair<bool, Tuple>> keys;
    };

    using CountingTupleKeyStore::CountingTupleKeyStore;

    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        // Here inner is the wrapped store inherited from the counting base, not the batch member
        // of the same name.
        return std::make_shared<Batch>(inner.CreateWriteBatch());
    }

    // Accepts only batches from CreateWriteBatch; the reference cast throws on any other. The keys
    // are noted even when there are none, so an empty commit still adds an entry.
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        auto& recorded = dynamic_cast<Batch&>(*batch);
        committed.push_back(recorded.keys);
        CountingTupleKeyStore::Commit(recorded.inner);
    }

    // One entry per commit, oldest first; in each pair true means a put and false a delete.
    std::vector<std::vector<std::pair<bool, Tuple>>> committed;
};

// Generates its keys on each call, so tests cannot expect fixed ciphertext and compare decrypted
// text instead.
ShareAccess LinkShare()
{
    ShareAccess share;
    share.id = L;
    share.access.key = AESCrypto().GenerateKey();
    share.access.bwdKey = AESCrypto().GenerateKey();
    share.access.permissions = Permissions{Permissions::Full};
    return share;
}

// The manager over the client store (in memory, or LMDB when the parameter is true) with the
// filespace's crypto context: real AES under the link's backward key.
class FileAttributeManagerTest : public testing::TestWithParam<bool>
{
protected:
    // Members are built in the order of their declaration, so the folder exists before LMDB opens
    // in it. The null pointer in the other case keeps the store in memory.
    FileAttributeManagerTest()
        : store(FilespaceVersion::V11, GetParam() ? OpenLmdb(folder.Path()) : nullptr)
        , raw(store.Store(), store.Helper())
        , helper(&context, std::make_unique<StreamReader>(streams))
        , recording(*store.store)
    {
        // The context is built before the raw manager, so the two can be joined only here.
        context.SetRawFileSystemManager(&raw);
        manager = MakeManager(Own);
    }

    std::unique_ptr<FileAttributeManager> MakeManager(NodeId node)
    {
        // The manager gets plain pointers to the recording store and the helper, which the fixture
        // owns, and takes ownership of its reader, writer and visibility provider. Another node id
        // gives another view of the same data.
        return std::make_unique<FileAttributeManager>(
            &recording, std::make_unique<DefaultSystemVisibilityProvider>(), &helper,
            std::make_unique<StreamReader>(streams), std::make_unique<StreamWriter>(streams), node);
    }

    // Runs the work through the store's OnOwner and gives back its result. Exceptions must come
    // back as well, since the tests that expect a refusal catch it outside this call.
    template <typename Work>
    auto Do(Work work)
    {
        return store.OnOwner(std::move(work));
    }

    // A record written straight into the store, as another client would have.
    void Write(const FileId& node, const std::string& name, AttributeVisibility visibility,
               const std::string& value)
    {
        Do([&] {
            // Uses the underlying store, not the recording one, so seeding changes neither the
            // commit count nor the last batch.
            const auto batch = store.Store().CreateWriteBatch();
            batch->Put(helper.MakeAttributeKey({node, name, visibility}),
                       helper.MakeAttributeValue(L, Bytes(value)));
            store.Store().Commit(batch);
        });
    }

    // Every attribute record of the node as "name visibility=plaintext", in key order.
    std::vector<std::string> Records(const FileId& node)
    {
        // No visibility filter applies, so records hidden from the manager appear as well. Tests
        // use this to see what is stored, and Get or List to see what the node is shown.
        return Do([&] {
            std::vector<std::string> records;
            for (auto it =
                     store.Store().GetIterator(KeyRangeQuery(helper.MakeAttributesRange(node)));
                 it->IsValid(); it->MoveNext())
            {
                FsEntryAttribute attribute;
                MutableBuffer value;
                helper.ParseAttributeKeyValue(it->GetKey(), it->GetValue(), L, attribute, &value);
                records.push_back(attribute.name + " " + std::to_string(attribute.visibility) +
                                  "=" + Text(value));
            }
            return records;
        });
    }

    // The keys of the last committed batch as "put name visibility" or "delete name visibility".
    std::vector<std::string> LastBatch()
    {
        // Needs at least one earlier commit through the manager, since calling back on an empty
        // vector is undefined.
        std::vector<std::string> keys;
        for (const auto& [put, key] : recording.committed.back())
        {
            FsEntryAttribute attribute;
            helper.ParseAttributeKey(key, attribute);
            keys.push_back(std::string(put ? "put " : "delete ") + attribute.name + " " +
                           std::to_string(attribute.visibility));
        }
        return keys;
    }

    // The defaults ask for visibility 0, which lets the manager choose from the name, and for a
    // plain write at position 0.
    SetAttrResult Set(const std::string& name, const std::string& value,
                      AttributeVisibility visibility = 0, std::uint32_t flags = 0,
                      std::uint64_t position = 0, const FileId& node = Node,
                      const SetAttributeHints& hints = {})
    {
        return Do([&] {
            return manager->SetAttribute(L, node, SetAttrParams{name, visibility, flags, position},
                                         Bytes(value), hints);
        });
    }

    // The bytes read, or nothing when GetAttribute answered false (the buffer must be empty then).
    std::optional<std::string> Get(const std::string& name, std::uint64_t position = 0,
                                   std::uint32_t flags = 0, const std::string& buffer = "stale")
    {
        return Do([&]() -> std::optional<std::string> {
            // The output starts with old text, so bytes that the manager failed to overwrite or
            // cut off would show in the result.
            MutableBuffer out(Bytes(buffer));
            if (!manager->GetAttribute(L, Node, GetAttrParams{name, flags, position}, &out))
            {
                EXPECT_EQ(out.GetSize(), 0u);
                return std::nullopt;
            }
            return Text(out);
        });
    }

    RemoveAttrOutcome Remove(const std::string& name, const FileId& node = Node)
    {
        return Do([&] { return manager->RemoveAttribute(node, name); });
    }

    ListAttrResult List(const FileId& node = Node)
    {
        return Do([&] { return manager->ListAttributes(node); });
    }

    // The versions come first so that they hold while the members below are built and until the
    // last of those is gone.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V11};
    // Declared ahead of the store, so it is destroyed only after the store that keeps its files
    // there.
    ScopedTempFolder folder;
    // The entry L is the user's share: its backward key, which encrypts its attributes, comes
    // from the share.
    FsCryptoContext context{{LinkShare()}, std::make_unique<AESCrypto>(), 10000};
    Streams streams;
    ManagerStore store;
    RawFileSystemManager raw;
    FileAttributeKvHelperWrapper helper;
    RecordingStore recording;
    // Declared last and so destroyed first, because it points to the helper and the recording
    // store.
    std::unique_ptr<FileAttributeManager> manager;
};

INSTANTIATE_TEST_SUITE_P(Stores, FileAttributeManagerTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Lmdb" : "Memory"; });

TEST_P(FileAttributeManagerTest, SetGetListRemoveEncrypted)
{
    EXPECT_FALSE(Set("user.colour", "blue").existed);
    EXPECT_EQ(Records(Node), std::vector<std::string>{"user.colour -2=blue"});
    Do([&] {
        // The node has a single record at this point, so the first one found is the one to
        // inspect. Its stored value must not contain the plain text.
        const auto it = store.Store().GetIterator(KeyRangeQuery(helper.MakeAttributesRange(Node)));
        ASSERT_TRUE(it->IsValid());
        EXPECT_EQ(TupleTest::BytesOf(it->GetValue()).find("blue"), std::string::npos);
    });
    EXPECT_EQ(Get("user.colour"), "blue");
    // The listed size is that of the plain text, 4 for "blue", not that of the encrypted value.
    EXPECT_EQ(List(), (ListAttrResult{{"user.colour", 4}}));

    const SetAttrResult again = Set("user.colour", "green");
    EXPECT_TRUE(again.existed);
    EXPECT_EQ(again.fileId, Node);
    EXPECT_EQ(Records(Node), std::vector<std::string>{"user.colour -2=green"});

    const RemoveAttrOutcome removed = Remove("user.colour");
    EXPECT_TRUE(removed.removed);
    EXPECT_EQ(removed.fileId, Node);
    EXPECT_TRUE(Records(Node).empty());
    EXPECT_EQ(Get("user.colour"), std::nullopt);
}

TEST_P(FileAttributeManagerTest, RequestedVisibilityResolves)
{
    // Zero asks for a choice by name: user.mime gets -2 and plain gets -1. One stands for the
    // calling node and becomes 7. The explicit -1 and 8 are kept, so com.apple.x does not get the
    // -5 of FinderInfo, and 8 is stored although node 7 cannot see it.
    const struct
    {
        const char* name;
        AttributeVisibility requested;
        AttributeVisibility stored;
    } cases[] = {
        {"com.apple.FinderInfo", 0, -5}, {"user.mime", 0, -2}, {"plain", 0, -1}, {"mine", 1, 7},
        {"com.apple.x", -1, -1},         {"theirs", 8, 8},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Do([&] { return manager->GetVisibility(c.name, c.requested); }), c.stored);
        // All six names go to one node, yet each batch must hold a single put, so setting one name
        // leaves the others alone.
        Set(c.name, "v", c.requested, 0, 0, Other);
        EXPECT_EQ(LastBatch(), std::vector<std::string>{"put " + std::string(c.name) + " " +
                                                        std::to_string(c.stored)});
    }
}

TEST_P(FileAttributeManagerTest, OnlyVisibleRecordsAreListedAndRead)
{
    // What a manager for node 7 may see with the default provider: -1, -2, -5 and its own 7, but
    // not -3, -4 or another node's 8.
    const std::map<AttributeVisibility, bool> visibleUnderKindFive = {
        {-1, true}, {-2, true}, {-3, false}, {-4, false}, {-5, true}, {7, true}, {8, false}};
    ListAttrResult expectedList;
    for (const auto& [visibility, visible] : visibleUnderKindFive)
    {
        const std::string name = "n" + std::to_string(visibility);
        Write(Node, name, visibility, "value " + name);
    }
    for (const auto& [visibility, visible] : visibleUnderKindFive)
    {
        const std::string name = "n" + std::to_string(visibility);
        SCOPED_TRACE(name);
        EXPECT_EQ(Get(name), visible ? std::optional<std::string>("value " + name) : std::nullopt);
    }
    for (const ListAttrElem& element : List())
    {
        // The name carries the visibility: "n-5" gives -5 once the first letter is dropped, and
        // the element can be looked up in the table.
        const AttributeVisibility visibility = std::stoi(element.name.substr(1));
        EXPECT_TRUE(visibleUnderKindFive.at(visibility)) << element.name;
        EXPECT_EQ(element.size, ("value " + element.name).size());
    }
    // The loop above checks only what is listed, so the count catches a visible record that was
    // left out. The four are -5, -2, -1 and 7.
    EXPECT_EQ(List().size(), 4u);

    // The copy source answers every record with its stored visibility.
    const auto all = Do([&] { return manager->GetAttributes(L, Node); });
    ASSERT_EQ(all.size(), visibleUnderKindFive.size());
    for (const FsEntryAttributeData& record : all)
    {
        EXPECT_EQ(record.name, "n" + std::to_string(record.visibility));
        EXPECT_EQ(Text(record.value), "value " + record.name);
    }
}

TEST_P(FileAttributeManagerTest, HiddenRecordOfTheSameNameSurvives)
{
    // A record that the node cannot see counts as absent. Set therefore reports that nothing
    // existed and writes a new record at -1 beside this one, and Remove takes only the visible
    // one.
    Write(Node, "x", -4, "hidden");
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(Get("x"), std::nullopt);

    EXPECT_FALSE(Set("x", "mine").existed);
    EXPECT_EQ(LastBatch(), std::vector<std::string>{"put x -1"});
    EXPECT_EQ(Records(Node), (std::vector<std::string>{"x -4=hidden", "x -1=mine"}));

    EXPECT_TRUE(Remove("x").removed);
    EXPECT_EQ(Records(Node), std::vector<std::string>{"x -4=hidden"});
    // With only the hidden record left, a remove finds nothing and must not commit even an empty
    // batch.
    const int commits = recording.commits;
    EXPECT_FALSE(Remove("x").removed);
    EXPECT_EQ(recording.commits, commits);
}

TEST_P(FileAttributeManagerTest, TwoVisibleRecordsOfOneName)
{
    Write(Node, "x", -1, "everyone");
    Write(Node, "x", 7, "private!!");
    const ListAttrResult listed = List();
    ASSERT_EQ(listed.size(), 1u);
    // List and Get must pick the same one of the two. The values have 8 and 9 bytes, so different
    // choices would give different sizes.
    EXPECT_EQ(listed[0].size, Get("x")->size());

    // The record of the resolved visibility is the previous value; the other visible one goes.
    EXPECT_TRUE(Set("x", "EV", 0, InPlace).existed);
    EXPECT_EQ(LastBatch(), (std::vector<std::string>{"delete x 7", "put x -1"}));
    // "EV" over the first two letters of "everyone" gives "EVeryone", which shows that the -1
    // record and not the private one was the base.
    EXPECT_EQ(Records(Node), std::vector<std::string>{"x -1=EVeryone"});

    Write(Node, "x", 7, "private");
    EXPECT_TRUE(Remove("x").removed);
    EXPECT_TRUE(Records(Node).empty());
}

TEST_P(FileAttributeManagerTest, ChangesWriteOnlyTheRecordsOfTheirName)
{
    // The neighbouring names are there to stay untouched. A change to b may delete its second
    // visible record, but nothing of a, c or d.
    Write(Node, "a", -1, "a");
    Write(Node, "b", -1, "b");
    Write(Node, "b", 7, "b private");
    Write(Node, "c", -4, "c hidden");
    Write(Node, "d", -2, "d");

    Set("b", "new b");
    EXPECT_EQ(LastBatch(), (std::vector<std::string>{"delete b 7", "put b -1"}));
    Set("c", "c visible");
    // The hidden c is not deleted, as the node cannot see it, so the batch holds just the new put.
    EXPECT_EQ(LastBatch(), std::vector<std::string>{"put c -1"});
    Remove("d");
    EXPECT_EQ(LastBatch(), std::vector<std::string>{"delete d -2"});
    EXPECT_EQ(Records(Node), (std::vector<std::string>{"a -1=a", "b -1=new b", "c -4=c hidden",
                                                       "c -1=c visible"}));
}

TEST_P(FileAttributeManagerTest, FailedChangesCommitNothing)
{
    const std::string createMessage = "Can not create an attribute that already exists.";
    const std::string replaceMessage = "Can not replace a non-existent attribute.";
    // With both flags set each check still applies, so the write is refused whether or not the
    // attribute exists, with the message of the check that failed. The row with 8 behaves like a
    // write without flags.
    const struct
    {
        std::uint32_t flags;
        bool exists;
        std::string error;
    } cases[] = {
        {SetAttrParams::CreateOnly, false, ""},
        {SetAttrParams::CreateOnly, true, createMessage},
        {SetAttrParams::ReplaceOnly, false, replaceMessage},
        {SetAttrParams::ReplaceOnly, true, ""},
        {SetAttrParams::CreateOnly | SetAttrParams::ReplaceOnly, true, createMessage},
        {SetAttrParams::CreateOnly | SetAttrParams::ReplaceOnly, false, replaceMessage},
        {8, true, ""},
    };
    std::uint64_t counter = 600;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " exists " << c.exists);
        // A fresh node for each row keeps one row's records out of the next.
        const FileId node(NodeId(1u), ++counter);
        Write(node, "other", -1, "kept");
        if (c.exists)
        {
            Write(node, "x", -1, "old");
        }
        const std::vector<std::string> before = Records(node);
        const int commits = recording.commits;
        if (c.error.empty())
        {
            EXPECT_EQ(Set("x", "new", 0, c.flags, 0, node).existed, c.exists);
            EXPECT_EQ(Records(node), (std::vector<std::string>{"other -1=kept", "x -1=new"}));
            continue;
        }
        EXPECT_EQ(
            ThrownMessage<InvalidStateException>([&] { Set("x", "new", 0, c.flags, 0, node); }),
            c.error);
        // A refusal must leave neither a changed record nor an extra commit behind.
        EXPECT_EQ(Records(node), before);
        EXPECT_EQ(recording.commits, commits);
    }

    // A link whose key the chain cannot find: the key source's error, and nothing written.
    Write(Node, "x", -1, "old");
    const std::vector<std::string> before = Records(Node);
    // The context was given a share for L only, so F in the place of the link leads to no key.
    EXPECT_THROW(Do([&] {
                     manager->SetAttribute(F, Node, SetAttrParams{"x", 0, 0, 0}, Bytes("new"), {});
                 }),
                 InvalidKeyException);
    EXPECT_EQ(Records(Node), before);
}

TEST_P(FileAttributeManagerTest, WritesAtAPosition)
{
    using namespace std::string_literals;
    // Without the in-place flag the previous value is dropped and the gap before the position is
    // filled with zero bytes: "XY" at 2 over "abcdef" gives two zeros and "XY". In place the old
    // bytes stay: "XYZ" at 4 gives "abcdXYZ", and "XY" at 5 after "abc" is padded with two zeros.
    // An empty in-place write at 0 changes nothing.
    const struct
    {
        std::optional<std::string> previous;
        std::uint32_t flags;
        std::uint64_t position;
        std::string bytes;
        // Expected texts with zero bytes use the s suffix, since a plain literal converted to a
        // string would end at its first zero.
        std::string stored;
    } cases[] = {
        {std::nullopt, 0, 3, "ab", "\0\0\0ab"s},     {"abcdef", 0, 0, "XY", "XY"},
        {"abcdef", 0, 2, "XY", "\0\0XY"s},           {"abcdef", InPlace, 3, "XY", "abcXYf"},
        {"abcdef", InPlace, 4, "XYZ", "abcdXYZ"},    {"abc", InPlace, 5, "XY", "abc\0\0XY"s},
        {std::nullopt, InPlace, 2, "XY", "\0\0XY"s}, {"abc", InPlace, 0, "", "abc"},
    };
    std::uint64_t counter = 700;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.previous.value_or("<none>") << " flags " << c.flags
                                        << " at " << c.position);
        const FileId node(NodeId(1u), ++counter);
        if (c.previous)
        {
            Write(node, "x", -1, *c.previous);
        }
        Set("x", c.bytes, 0, c.flags, c.position, node);
        EXPECT_EQ(Records(node), std::vector<std::string>{"x -1=" + c.stored});
    }
}

TEST_P(FileAttributeManagerTest, ReadsFromAPosition)
{
    Write(Node, "x", -1, "0123456789");
    const std::string twenty(20, 'z');
    // Without the limit flag the buffer's size has no influence: an empty buffer and one of twenty
    // bytes both receive the whole rest. With it, a 4-byte buffer gets "3456" at 3 and just "89"
    // at 8. A position at or past the end still succeeds with an empty value, unlike a missing
    // attribute, for which Get returns nothing.
    const struct
    {
        std::uint64_t position;
        std::uint32_t flags;
        std::string buffer;
        std::string read;
    } cases[] = {
        {0, 0, "stale", "0123456789"}, {0, Limit, "abcd", "0123"},
        {3, 0, "", "3456789"},         {3, Limit, "abcd", "3456"},
        {8, Limit, "abcd", "89"},      {0, Limit, twenty, "0123456789"},
        {2, 0, twenty, "23456789"},    {10, 0, "abc", ""},
        {100, Limit, "abcd", ""},      {100, 0, "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "at " << c.position << " flags " << c.flags << " buffer "
                                        << c.buffer.size());
        EXPECT_EQ(Get("x", c.position, c.flags, c.buffer), c.read);
    }
}

TEST_P(FileAttributeManagerTest, EmptyNamesAreRefused)
{
    Write(Node, "a", -1, "a");
    Write(Node, "b", -2, "b");
    const std::vector<std::string> before = Records(Node);
    // Taken after the seeding. All three calls must be refused before they write, so both this
    // count and the records have to stay the same.
    const int commits = recording.commits;
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { Set("", "value"); }), EmptyNameMessage);
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { Get(""); }), EmptyNameMessage);
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { Remove(""); }), EmptyNameMessage);
    EXPECT_EQ(Records(Node), before);
    EXPECT_EQ(recording.commits, commits);
}

TEST_P(FileAttributeManagerTest, UnsetNodeIdRefusesFilteredCalls)
{
    Write(Node, "a", -1, "a");
    // The largest node id stands for one that is not set. The lambdas below go through the manager
    // member, so they use this replacement.
    manager = MakeManager(NodeId::MaxValue());
    const std::function<void()> calls[] = {
        [&] { List(); },
        [&] { Get("a"); },
        [&] { Do([&] { manager->GetAttributes(L, Node); }); },
        [&] { Set("a", "b"); },
        [&] { Remove("a"); },
        [&] { Do([&] { manager->GetVisibility("a", -1); }); },
    };
    // Each call must refuse on its own, even GetVisibility with an explicit -1, which needs no
    // choice by name.
    for (const auto& call : calls)
    {
        EXPECT_EQ(ThrownMessage<InvalidStateException>(call), NoNodeIdMessage);
    }
    EXPECT_EQ(Records(Node), std::vector<std::string>{"a -1=a"});
    // Deleting a node's attributes needs no filter.
    Do([&] { manager->RemoveAllAttributes(Node); });
    EXPECT_TRUE(Records(Node).empty());
}

TEST_P(FileAttributeManagerTest, RemoveAllTakesHiddenRecordsAndOnlyThatNode)
{
    Write(Node, "a", -1, "a");
    Write(Node, "h", -3, "hidden");
    Write(Node, "p", 8, "other node's");
    Write(Other, "a", -1, "other");
    // Node 7 can see neither the -3 record nor the one of visibility 8, but this call does not
    // filter and takes them too.
    Do([&] { manager->RemoveAllAttributes(Node); });
    EXPECT_TRUE(Records(Node).empty());
    EXPECT_EQ(Records(Other), std::vector<std::string>{"a -1=other"});

    const int commits = recording.commits;
    Do([&] { manager->RemoveAllAttributes(Node); });
    // Removing all attributes commits even when there are none, unlike Remove, which skips the
    // commit when it finds nothing visible.
    EXPECT_EQ(recording.commits, commits + 1);
    EXPECT_TRUE(LastBatch().empty());
}

TEST_P(FileAttributeManagerTest, AttributesCopyToAnotherNodeWithTheirVisibility)
{
    Write(Node, "a", -1, "a");
    Write(Node, "h", -4, "hidden");
    Write(Node, "p", 8, "other node's");
    const auto attributes = Do([&] { return manager->GetAttributes(L, Node); });
    // GetAttributes gives stored visibilities without a filter and SetAttributes keeps them, so -4
    // and 8 arrive unchanged although this node could not read them through Get.
    const auto results = Do([&] { return manager->SetAttributes(L, Other, attributes, {}); });
    ASSERT_EQ(results.size(), 3u);
    for (const SetAttrResult& result : results)
    {
        EXPECT_EQ(result.fileId, Other);
        EXPECT_FALSE(result.existed);
    }
    EXPECT_EQ(Records(Other), Records(Node));

    // Each element is its own commit: a refused one stops the copy after the earlier ones.
    std::vector<FsEntryAttributeData> broken;
    broken.push_back({"first", -1, MutableBuffer(Bytes("1"))});
    broken.push_back({"", -1, MutableBuffer(Bytes("2"))});
    broken.push_back({"third", -1, MutableBuffer(Bytes("3"))});
    const FileId target(NodeId(1u), 502);
    // The second element has an empty name and throws. By then "first" is committed and stays, and
    // "third" is not reached.
    EXPECT_THROW(Do([&] { manager->SetAttributes(L, target, broken, {}); }),
                 InvalidArgumentException);
    EXPECT_EQ(Records(target), std::vector<std::string>{"first -1=1"});
}

TEST_P(FileAttributeManagerTest, NotificationsForVisibleAttributeChangesOnly)
{
    // The changes carry a kind and a key but no value, so a notification has to be made from those
    // alone.
    const auto update = [&](std::uint8_t kind, Tuple key) {
        auto change = std::make_shared<MetaStoreRemoteUpdate>();
        change->kind = kind;
        change->key = std::move(key);
        return change;
    };
    // Of the five changes two qualify: -4 and 8 are not visible to node 7, and the last key is not
    // an attribute key.
    const MetaStoreTransaction changes = {
        update(1, helper.MakeAttributeKey({Node, "a", -1})),
        update(1, helper.MakeAttributeKey({Node, "h", -4})),
        update(2, helper.MakeAttributeKey({Other, "p", 7})),
        update(2, helper.MakeAttributeKey({Other, "q", 8})),
        update(1, NodeKvHelper::FwdBase::MakeKey(Node, Bytes("name hash"))),
    };
    const auto notifications = Do([&] { return manager->GetNotifications(changes); });
    std::vector<std::string> seen;
    for (const auto& notification : notifications)
    {
        EXPECT_EQ(notification->type, FsNotificationType::Attribute);
        const auto& attribute = dynamic_cast<const AttrNotification&>(*notification);
        seen.push_back(attribute.fileId.ToString() + " " + attribute.name);
    }
    // Notifications follow the order of the changes, and both kinds used here, 1 and 2, lead to
    // one.
    EXPECT_EQ(seen, (std::vector<std::string>{Node.ToString() + " a", Other.ToString() + " p"}));
}

TEST_P(FileAttributeManagerTest, ValuesInDataStreams)
{
    const SetAttributeHints hints{"/docs/report"};
    Set("big.blob", "hello", 0, 0, 0, Node, hints);
    ASSERT_EQ(streams.writes.size(), 1u);
    // Good only until the next write: adding to the vector may move its elements, so every check
    // through this reference comes before the second Set.
    const Streams::Write& first = streams.writes[0];
    EXPECT_EQ(first.name, "big.blob");
    EXPECT_EQ(first.value, "hello");
    EXPECT_EQ(first.fileId, Node);
    EXPECT_EQ(first.path, hints.path);
    EXPECT_TRUE(first.streamIn.IsNil());
    // The writer was asked once, with the full size of "hello".
    EXPECT_EQ(streams.sizesAsked, std::vector<std::uint64_t>{5});
    // The writer double puts new streams under node 3 and counts from 1.
    const FileId stream(NodeId(3u), 1);
    EXPECT_EQ(streams.contents.at(stream), "hello");

    // The value stays in its stream: the writer gets the stream, and is not asked again.
    Set("big.blob", "XY", 0, InPlace, 1);
    ASSERT_EQ(streams.writes.size(), 2u);
    EXPECT_EQ(streams.writes[1].streamIn, stream);
    EXPECT_EQ(streams.writes[1].position, 1u);
    EXPECT_TRUE(streams.writes[1].updateInPlace);
    EXPECT_EQ(streams.sizesAsked.size(), 1u);
    EXPECT_EQ(Records(Node), std::vector<std::string>{"big.blob -1=hXYlo"});

    // The offset and the limit must reach the reader as given, rather than the manager reading the
    // whole stream and cutting it afterwards; the checks below look at the request itself.
    EXPECT_EQ(Get("big.blob", 1, Limit, "abc"), "XYl");
    ASSERT_FALSE(streams.reads.empty());
    EXPECT_EQ(streams.reads.back().fileId, stream);
    EXPECT_EQ(streams.reads.back().offset, 1u);
    EXPECT_TRUE(streams.reads.back().limitToBuffer);
    // 5 is the length of the stream's content after the in-place write, which did not make it
    // longer.
    EXPECT_EQ(List(), (ListAttrResult{{"big.blob", 5}}));
    // Fewer bytes than the buffer holds: the buffer ends with them.
    EXPECT_EQ(Get("big.blob", 3, Limit, "abcdef"), "lo");
    EXPECT_EQ(Get("big.blob", 2), "Ylo");

    // A non-empty inline value stays inline whatever the writer would choose.
    Write(Other, "big.small", -1, "abc");
    // "Z" at 3 extends "abc" to "abcZ" within the record, although the writer double would pick a
    // stream for this name. The count of stream writes therefore stays at 2.
    Set("big.small", "Z", 0, InPlace, 3, Other);
    EXPECT_EQ(streams.writes.size(), 2u);
    EXPECT_EQ(Records(Other), std::vector<std::string>{"big.small -1=abcZ"});
}

TEST(SetAttributeHelperTest, RefusesMissingParts)
{
    // There is no fixture here, so the test sets both versions itself before it builds the helper.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V11};
    TestCryptoContext context;
    const FileAttributeKvHelperWrapper helper(&context, std::make_unique<NullDataStreamReader>());
    Streams streams;
    StreamWriter writer(streams);
    // Builds the object and drops it at once, as only the constructor's checks matter here.
    const auto make = [&](const FileAttributeKvHelperWrapperBase* h, DataStreamWriterBase* w) {
        SetAttributeHelper::Interface(L, F, "x", -1, 0, 0, std::nullopt, h, w);
    };
    EXPECT_EQ(ThrownMessage<InvalidConfigException>([&] { make(nullptr, &writer); }),
              "Invalid configuration.");
    EXPECT_EQ(ThrownMessage<InvalidConfigException>([&] { make(&helper, nullptr); }),
              "Invalid configuration.");
    // The same arguments pass with both parts present, which shows that the missing part alone
    // caused the refusals above.
    EXPECT_NO_THROW(make(&helper, &writer));
}

} // namespace
} // namespace FileAttributeManagerTestLocal
