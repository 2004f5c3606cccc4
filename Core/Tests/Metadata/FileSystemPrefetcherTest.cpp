#include "Metadata/FileSystemPrefetcher.h"

#include "Common/BasicTypes/InvalidConfigException.h"
#include "Common/FileSystem/FsEntry.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Metadata/FileSystemPrefetchSetup.h"
#include "Metadata/FileSystemPrefetcherConfig.h"
#include "Metadata/FileSystemRequestBuilders.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/ManagerStoreTestSupport.h"
#include "Metadata/MetadataTestSupport.h"
#include "Support/Actors/RunInActor.h"
#include "Support/MetaStore/StandInHub.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemPrefetcherTestLocal {

using namespace MetadataTest;

namespace {

constexpr auto Dir = FsEntry::Type::Directory;
constexpr auto File = FsEntry::Type::File;

using Entry = HubEntry;

// A client store reading through its cache from the stand-in hub, which holds
//   root / g (dir) / f (file), p (dir), s1 (dir), s2 (dir), s3 (dir)
//   root / h (dir)
// with one file x in each of p, s1, s2, s3 and h. The names' order is the records' order. From
// version 11 links and files have ids of their own and directories hold their entries under
// their link ids.
class PrefetchTree
{
public:
    explicit PrefetchTree(FilespaceVersion version)
        : filespace(version)
        , store(version, nullptr, true, 1, true)
    {
        std::uint64_t counter = 0;
        const auto make = [&](const std::string& name) {
            return MakeHubEntry(name, ++counter, version);
        };
        g = make("g");
        h = make("h");
        f = make("f");
        p = make("p");
        s1 = make("s1");
        s2 = make("s2");
        s3 = make("s3");
        PutOnHub(FileId::Root(), g, Dir);
        PutOnHub(FileId::Root(), h, Dir);
        PutOnHub(g.link, f, File);
        for (const Entry* directory : {&p, &s1, &s2, &s3, &h})
        {
            if (directory != &h)
            {
                PutOnHub(g.link, *directory, Dir);
            }
            PutOnHub(directory->link, make("x"), File);
        }
    }

    StandInHub& hub() { return *store.hub; }

    void PutOnHub(const FileId& parent, const Entry& entry, FsEntry::Type type)
    {
        store.PutOnHub(parent, entry, type);
    }

    // As the file-system actor registers them. Throws as the registration does.
    void Register(const FileSystemPrefetcherConfig& config)
    {
        store.client.OnActor([&](ClientMetaStoreActor& actor) {
            RegisterFileSystemPrefetch(actor, store.helper, config);
        });
    }

    // Reads the whole range through the client store (which may fetch it) and answers how many
    // fetches and procedure calls reached the hub meanwhile.
    std::pair<std::uint64_t, std::uint64_t> Read(const TupleRange& range)
    {
        const std::uint64_t fetches = hub().Control().fetchCalls;
        const std::uint64_t procs = hub().Control().procCalls;
        store.OnOwner([&] {
            auto records = store.Store().GetIterator(KeyRangeQuery(range));
            for (; records->IsValid(); records->MoveNext())
            {}
        });
        return {hub().Control().fetchCalls - fetches, hub().Control().procCalls - procs};
    }

    // The calls that reach the hub while the client lists the directory.
    std::uint64_t CallsToList(const Entry& directory)
    {
        const auto [fetches, procs] =
            Read(NodeKvHelper::FwdBase::MakeDirEntriesRange(directory.link));
        return fetches + procs;
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace;
    ManagerStore store;
    Entry g, h, f, p, s1, s2, s3;
};

class FileSystemPrefetcherTest : public ::testing::TestWithParam<StoreLayout>
{};

INSTANTIATE_TEST_SUITE_P(Layouts, FileSystemPrefetcherTest,
                         ::testing::Values(StoreLayout{"V10", FilespaceVersion::V10, false},
                                           StoreLayout{"V11", FilespaceVersion::V11, false}),
                         StoreLayoutName);

// Reading p, whose backward record the cache holds since g was listed, fetches the listings of
// p's sibling directories in key order, up to maxSiblings and past those already cached, in one
// more call; never p's own listing again, never the file f.
TEST_P(FileSystemPrefetcherTest, ReadingADirectoryPrefetchesItsSiblingDirectories)
{
    const struct
    {
        std::uint32_t maxSiblings;
        bool s1Listed;
        std::uint64_t callsForP;
        std::vector<std::uint64_t> callsAfter; // listing s1, s2, s3 after p
    } cases[] = {
        {100, false, 2, {0, 0, 0}}, {2, false, 2, {0, 0, 1}}, {2, true, 2, {0, 0, 0}},
        {1, true, 2, {0, 0, 1}},    {0, false, 1, {1, 1, 1}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.maxSiblings) + (c.s1Listed ? " s1 listed" : ""));
        PrefetchTree tree(GetParam().version);
        EXPECT_EQ(tree.CallsToList(tree.g), 1u);
        if (c.s1Listed)
        {
            EXPECT_EQ(tree.CallsToList(tree.s1), 1u);
        }
        tree.Register({100, 1000, c.maxSiblings});
        EXPECT_EQ(tree.CallsToList(tree.p), c.callsForP);
        EXPECT_EQ(tree.CallsToList(tree.p), 0u);
        EXPECT_EQ((std::vector<std::uint64_t>{tree.CallsToList(tree.s1), tree.CallsToList(tree.s2),
                                              tree.CallsToList(tree.s3)}),
                  c.callsAfter);
    }
}

// A record of g's listing that is no forward record (as a foreign client or a damaged hub may
// leave) is skipped with a warning: the read of p goes on, and p's siblings are prefetched.
TEST_P(FileSystemPrefetcherTest, AMalformedEntryOfTheParentIsSkipped)
{
    const struct
    {
        const char* name;
        std::function<Tuple(const Tuple& directory)> value;
    } cases[] = {
        {"empty", [](const Tuple&) { return Tuple(); }},
        {"a number", [](const Tuple&) { return MakeAdaptiveTuple(std::uint32_t{2}); }},
        {"cut after the name",
         [](const Tuple& directory) { return MakeAdaptiveTuple(directory.Get(0)); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PrefetchTree tree(GetParam().version);
        // Between p and s1 in key order, cut from a well-formed directory record.
        const Tuple directory = tree.store.helper->GetFwdHelper().MakeValue(
            FwdValueParams(Bytes("encrypted r"), tree.h.link, tree.h.file,
                           static_cast<std::uint8_t>(FsEntry::Type::Directory), Bytes("k"),
                           Bytes("k"), Bytes("k"), MemRange(), false));
        tree.store.PutRecordOnHub(
            NodeKvHelper::FwdBase::MakeKey(tree.g.link, Bytes(FakeNameHmac("r"))),
            c.value(directory));
        EXPECT_EQ(tree.CallsToList(tree.g), 1u);
        tree.Register({100, 1000, 100});

        LogCapture capture("Metadata.FileSystemPrefetcher");
        EXPECT_EQ(tree.CallsToList(tree.p), 2u);
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Malformed forward record"));
        EXPECT_EQ((std::vector<std::uint64_t>{tree.CallsToList(tree.s1), tree.CallsToList(tree.s2),
                                              tree.CallsToList(tree.s3)}),
                  (std::vector<std::uint64_t>{0, 0, 0}));
    }
}

// Nothing is prefetched for the root's listing, nor for a directory whose parent the cache does
// not know yet.
TEST_P(FileSystemPrefetcherTest, NoSiblingsWithoutAKnownParent)
{
    PrefetchTree tree(GetParam().version);
    tree.Register({100, 1000, 100});
    EXPECT_EQ(tree.CallsToList(tree.p), 1u);
    EXPECT_EQ(tree.CallsToList(tree.s1), 1u);

    const auto [fetches, procs] =
        tree.Read(NodeKvHelper::FwdBase::MakeDirEntriesRange(FileId::Root()));
    EXPECT_EQ(fetches + procs, 1u);
}

// The builders turn a missing listing into one "GetDirRecursive" bounded by the limits, and a
// missing backward range into one "GetParentDir"; a prefetcher without a cache does nothing.
TEST_P(FileSystemPrefetcherTest, MissingRangesAreAskedOfTheHubsProcedures)
{
    PrefetchTree tree(GetParam().version);
    tree.Register({2, 1000, 0});
    using Calls = std::pair<std::uint64_t, std::uint64_t>;
    // Breadth first: g, then its first subdirectory p.
    EXPECT_EQ(tree.Read(NodeKvHelper::FwdBase::MakeDirEntriesRange(tree.g.link)), Calls(0, 1));
    EXPECT_EQ(tree.Read(NodeKvHelper::FwdBase::MakeDirEntriesRange(tree.p.link)), Calls(0, 0));
    EXPECT_EQ(tree.Read(NodeKvHelper::FwdBase::MakeDirEntriesRange(tree.s1.link)), Calls(0, 1));

    EXPECT_EQ(tree.Read(NodeKvHelper::BwdBase::MakeBwdRange(tree.h.link)), Calls(0, 1));
    EXPECT_EQ(tree.Read(NodeKvHelper::BwdBase::MakeBwdRange(tree.h.link)), Calls(0, 0));

    FileSystemPrefetcher alone(tree.store.helper, 100);
    EXPECT_NO_THROW(
        alone.OnQuery(KeyRangeQuery(NodeKvHelper::FwdBase::MakeDirEntriesRange(tree.p.link))));
}

// An invalid configuration registers nothing: the cache keeps reading plain ranges.
TEST_P(FileSystemPrefetcherTest, AnInvalidConfigurationRegistersNothing)
{
    PrefetchTree tree(GetParam().version);
    EXPECT_EQ(ThrownMessage<InvalidConfigException>([&] {
                  tree.Register({100, 1000, 101});
              }),
              "Invalid configuration.");
    EXPECT_EQ(tree.Read(NodeKvHelper::FwdBase::MakeDirEntriesRange(tree.g.link)),
              (std::pair<std::uint64_t, std::uint64_t>(1, 0)));
    EXPECT_EQ(tree.CallsToList(tree.p), 1u);
    EXPECT_EQ(tree.CallsToList(tree.s1), 1u);
}

} // namespace
} // namespace FileSystemPrefetcherTestLocal
