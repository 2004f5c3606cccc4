#include "Common/FileSystem/FsEntry.h"
#include "Metadata/FileSystemProcNames.h"
#include "Metadata/FileSystemStoredProcs.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/ManagerStoreTestSupport.h"
#include "Metadata/MetadataTestSupport.h"
#include "Support/Actors/RunInActor.h"
#include "Support/MetaStore/StandInHub.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemStoredProcsHubTestLocal {

using namespace MetadataTest;

namespace {

constexpr auto Dir = FsEntry::Type::Directory;
constexpr auto File = FsEntry::Type::File;

using Entry = HubEntry;

// One answered range: the directory (or entry) it belongs to and the names of its records'
// entries, by the first letter of their name keys.
struct Answered
{
    FileId id;
    std::string names;
    bool whole;

    friend bool operator==(const Answered&, const Answered&) = default;
};

std::ostream& operator<<(std::ostream& stream, const Answered& answered)
{
    return stream << answered.id << ":" << answered.names << (answered.whole ? "" : " (cut)");
}

// A client store with the stand-in hub, which holds the tree
//   root / a (dir) / b (dir) / d (dir, empty)
//                  / b (dir) / f2 (file)
//   root / a (dir) / c (dir) / f3 (file)
//   root / a (dir) / f1 (file)
// From version 11 links and files have ids of their own and directories hold their entries
// under their link ids.
class FileSystemStoredProcsHubTest : public ::testing::TestWithParam<StoreLayout>
{
protected:
    FileSystemStoredProcsHubTest()
        : filespace(GetParam().version)
        , store(GetParam().version, nullptr, true, 1, true)
    {
        a = MakeEntry("a", 1);
        b = MakeEntry("b", 2);
        c = MakeEntry("c", 3);
        d = MakeEntry("d", 4);
        f1 = MakeEntry("f1", 5);
        f2 = MakeEntry("f2", 6);
        f3 = MakeEntry("f3", 7);
        PutOnHub(FileId::Root(), a, Dir);
        PutOnHub(a.link, b, Dir);
        PutOnHub(a.link, c, Dir);
        PutOnHub(a.link, f1, File);
        PutOnHub(b.link, d, Dir);
        PutOnHub(b.link, f2, File);
        PutOnHub(c.link, f3, File);
        hub().Control().fetchCalls = 0;
        hub().Control().procCalls = 0;
    }

    StandInHub& hub() { return *store.hub; }

    Entry MakeEntry(const std::string& name, std::uint64_t counter) const
    {
        return MakeHubEntry(name, counter, GetParam().version);
    }

    void PutOnHub(const FileId& parent, const Entry& entry, FsEntry::Type type)
    {
        store.PutOnHub(parent, entry, type);
    }

    MetaStoreProcResult RunOnHub(const ProcParams& params)
    {
        return ActorsTest::RunInActor<StandInHubActor>(store.system, hub().GetActor(), [&](auto&) {
            return hub().Store().InvokeProc(params);
        });
    }

    // The ranges of the answer: the id in element 1 of each range's prefix, the first letters of
    // its entries' name keys (forward records) or of their names' IVs (backward records), and
    // whether the range was answered to its end.
    static std::vector<Answered> Ranges(const MetaStoreProcResult& result)
    {
        std::vector<Answered> answered;
        for (const TupleKeyRangeData& range : result.data)
        {
            Answered item{range.range.begin.Get(1).AsFileId(), "",
                          range.range.end.Get(3).GetType() == TupleElementType::Max};
            TupleIterator& records = *range.data;
            for (records.MoveFirst(); records.IsValid(); records.MoveNext())
            {
                const ConstTuple key = records.GetKey();
                item.names += std::string(key.Get(key.Count() - 1).AsMemRange().GetData(), 1);
            }
            answered.push_back(item);
        }
        return answered;
    }

    static ProcParams DirRecursive(const FileId& directory, std::uint32_t maxNodes,
                                   std::uint32_t maxDirs)
    {
        return ProcParams(FileSystemProcNames::GetDirRecursive,
                          MakeTuple(std::uint32_t{0xFFFFFFFF}, directory, maxNodes, maxDirs),
                          Tuple());
    }

    // The records of the range that the client store holds, as first letters; reading may fetch.
    std::string ClientNames(const FileId& directory)
    {
        return store.OnOwner([&] {
            std::string names;
            auto records = store.Store().GetIterator(
                KeyRangeQuery(NodeKvHelper::FwdBase::MakeDirEntriesRange(directory)));
            for (; records->IsValid(); records->MoveNext())
            {
                names += std::string(records->GetKey().Get(3).AsMemRange().GetData(), 1);
            }
            return names;
        });
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace;
    ManagerStore store;
    Entry a, b, c, d, f1, f2, f3;
};

INSTANTIATE_TEST_SUITE_P(Layouts, FileSystemStoredProcsHubTest,
                         ::testing::Values(StoreLayout{"V10", FilespaceVersion::V10, false},
                                           StoreLayout{"V11", FilespaceVersion::V11, false}),
                         StoreLayoutName);

// Breadth first in key order, within the directory and the record budgets; the range where the
// records run out is cut at its last record and ends the answer.
TEST_P(FileSystemStoredProcsHubTest, DirectoryListingsGoBreadthFirstWithinTheBudgets)
{
    const std::uint32_t all = 0xFFFFFFFF;
    const struct
    {
        std::uint32_t maxNodes;
        std::uint32_t maxDirs;
        std::vector<Answered> expected;
    } cases[] = {
        {all,
         all,
         {{a.link, "bcf", true}, {b.link, "df", true}, {c.link, "f", true}, {d.link, "", true}}},
        {all, 2, {{a.link, "bcf", true}, {b.link, "df", true}}},
        {all, 1, {{a.link, "bcf", true}}},
        {4, all, {{a.link, "bcf", true}, {b.link, "d", false}}},
        {3, all, {{a.link, "bcf", true}}},
        {2, all, {{a.link, "bc", false}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.maxNodes) + " " + std::to_string(c.maxDirs));
        EXPECT_EQ(Ranges(RunOnHub(DirRecursive(a.link, c.maxNodes, c.maxDirs))), c.expected);
    }

    const ProcParams several(
        FileSystemProcNames::GetDirsRecursive,
        MakeTuple(std::uint32_t{0xFFFFFFFF}, MakeTuple(this->c.link, b.link), all, all), Tuple());
    EXPECT_EQ(Ranges(RunOnHub(several)),
              (std::vector<Answered>{
                  {this->c.link, "f", true}, {b.link, "df", true}, {d.link, "", true}}));
}

// A directory that (through damaged records) holds its own ancestor is answered once.
TEST_P(FileSystemStoredProcsHubTest, ALoopInTheTreeIsAnsweredOnce)
{
    PutOnHub(d.link, Entry{"loop", a.link, a.file}, Dir);
    EXPECT_EQ(Ranges(RunOnHub(DirRecursive(b.link, 0xFFFFFFFF, 0xFFFFFFFF))),
              (std::vector<Answered>{{b.link, "df", true},
                                     {d.link, "l", true},
                                     {a.link, "bcf", true},
                                     {c.link, "f", true}}));
}

// From the entry up to the last backward record, one range per id on the way.
TEST_P(FileSystemStoredProcsHubTest, ParentChainsRunUpToTheRoot)
{
    const auto parents = [this](const FileId& id) {
        return Ranges(RunOnHub(ProcParams(FileSystemProcNames::GetParentDir,
                                          MakeTuple(std::uint32_t{0xFFFFFFFF}, id, std::uint8_t{1}),
                                          Tuple())));
    };
    EXPECT_EQ(
        parents(f2.link),
        (std::vector<Answered>{{f2.link, "f", true}, {b.link, "b", true}, {a.link, "a", true}}));
    EXPECT_EQ(parents(a.link), (std::vector<Answered>{{a.link, "a", true}}));
    EXPECT_TRUE(parents(FileId(NodeId(8u), 8)).empty());
}

// "RefreshDir" has the hub send the one directory, which the client's cache takes in: reading
// it then asks the hub for nothing, while its subdirectories stay to be fetched.
TEST_P(FileSystemStoredProcsHubTest, RefreshDirBringsTheDirectoryFromTheHub)
{
    store.client.OnActor([this](ClientMetaStoreActor& actor) {
        FileSystemStoredProcs::Register(actor, store.helper, 1, true);
    });
    const MetaStoreProcResult refreshed = store.client.Call(
        &MetaStoreBase::InvokeProc, FileSystemStoredProcs::MakeRefreshDirParams(-1, a.link));
    EXPECT_TRUE(refreshed.data.empty());
    EXPECT_EQ(hub().Control().procCalls, 1u);

    EXPECT_EQ(ClientNames(a.link), "bcf");
    EXPECT_EQ(hub().Control().fetchCalls, 0u);
    EXPECT_EQ(ClientNames(b.link), "df");
    EXPECT_EQ(hub().Control().fetchCalls, 1u);

    // A failing hub fails the refresh.
    hub().Control().failNext = 1;
    EXPECT_ANY_THROW(store.client.Call(&MetaStoreBase::InvokeProc,
                                       FileSystemStoredProcs::MakeRefreshDirParams(-1, c.link)));
}

// A listing cut by its record budget covers its directory only up to its last record: the
// client fetches the rest when it reads the directory, instead of taking it for empty.
TEST_P(FileSystemStoredProcsHubTest, ACutListingLeavesTheRestToBeFetched)
{
    const MetaStoreProcDefinition cutListing = [this](MetaStoreProcContext* context,
                                                      const ProcParams&) {
        context->InvokeRemoteProc(DirRecursive(a.link, 2, 0xFFFFFFFF));
    };
    store.client.OnActor([&cutListing](ClientMetaStoreActor& actor) {
        actor.RegisterProcedure("CutListing", cutListing);
    });
    store.client.Call(&MetaStoreBase::InvokeProc, ProcParams("CutListing", Tuple(), Tuple()));
    EXPECT_EQ(hub().Control().procCalls, 1u);

    EXPECT_EQ(ClientNames(a.link), "bcf");
    EXPECT_EQ(hub().Control().fetchCalls, 1u);
}

} // namespace
} // namespace FileSystemStoredProcsHubTestLocal
