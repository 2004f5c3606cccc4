/*
 * Exercises the generator that hands out file ids for one node from a counter kept in a single
 * stored record. The record is read at the start, pushed 10000 ids ahead before a batch is used,
 * and pulled back to the exact next id by a stop. The in-process tests compare the returned ids
 * with the record text after each step and count commits where a write matters. The crash tests
 * kill a child process in the middle of handing out ids, then reopen the same database and check
 * that the ids of all its lives are distinct.
 */
#include "Metadata/VersionFileIdGenerator.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/KilledChild.h"
#include "Common/LogCapture.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"
#include "Metadata/ManagerStoreTestSupport.h"
#include "Support/MetaStore/CountingTupleKeyStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace VersionFileIdGeneratorTestLocal {

using namespace MetadataTest;

namespace {

constexpr std::uint32_t Node = 7;

// Takes the counter first, the reverse of FileId's own order: Id(500, 8) is node 8, counter 500,
// and prints as 8:500.
FileId Id(std::uint64_t counter, NodeId node = Node)
{
    return FileId(node, counter);
}

// The record of the node as "<none>" or the id it holds.
std::string Record(TupleKeyStore& store, NodeId node = Node)
{
    const Tuple key = VersionFileIdGenerator::MakeKey(node);
    // A range with the same key at both ends selects just this record, so an invalid iterator
    // means that the node has none.
    const auto iterator = store.GetIterator(KeyRangeQuery(TupleRange(key, key)));
    return iterator->IsValid() ? iterator->GetValue().Get(0).AsFileId().ToString() : "<none>";
}

// Stores the value as given, without checking its shape, so tests can plant malformed records. A
// write through a counting store adds to its commits, which the expected counts have to include.
void WriteRecord(TupleKeyStore& store, const Tuple& value, NodeId node = Node)
{
    auto batch = store.CreateWriteBatch();
    batch->Put(VersionFileIdGenerator::MakeKey(node), value);
    store.Commit(batch);
}

class VersionFileIdGeneratorTest : public ::testing::Test
{
protected:
    // Runs the work on the store's owner. The tests put a generator's whole life inside one such
    // call, since it reads and writes the store directly.
    template <typename Work>
    auto OnOwner(Work work)
    {
        return store.OnOwner(work);
    }

    // Declared before the store, so the version is in force while the store is built and until
    // after it is destroyed.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ManagerStore store{FilespaceVersion::V11};
};

TEST_F(VersionFileIdGeneratorTest, FreshNodeStartsAtOneAndWritesAhead)
{
    OnOwner([this] {
        TupleKeyStore& s = store.Store();
        VersionFileIdGenerator generator(&s, Node, std::nullopt, {});
        generator.Start();
        EXPECT_EQ(Record(s), "<none>");
        // Asking for the next id reserves nothing: the following GenerateFileId still gives 1.
        EXPECT_EQ(generator.NextFileId(FileId()), Id(1));
        EXPECT_EQ(generator.GenerateFileId(EntryKey{FileId::Root(), "a"}), Id(1));
        // The first id moves the record to 1 + 10000. After a crash here the next start would
        // continue at 10001 and skip the unused ids rather than repeat any.
        EXPECT_EQ(Record(s), "7:10001");
        EXPECT_EQ(generator.GenerateFileId(EntryKey::Empty()), Id(2));
        EXPECT_EQ(generator.NextFileId(FileId()), Id(3));
        // Given an id, NextFileId answers with its successor, whatever the generator's own
        // counter, which stands at 3 here.
        EXPECT_EQ(generator.NextFileId(Id(41)), Id(42));
        generator.Stop();
        // Ids 1 and 2 were used, so the stop replaces the reserved 10001 with 3 and the rest of
        // the step is not lost.
        EXPECT_EQ(Record(s), "7:3");
        // Another node's record is its own.
        EXPECT_EQ(Record(s, 8), "<none>");
    });
}

TEST_F(VersionFileIdGeneratorTest, StopWithoutIdsWritesNothing)
{
    OnOwner([this] {
        CountingTupleKeyStore counting(store.Store());
        WriteRecord(counting, MakeTuple(Id(40)));
        VersionFileIdGenerator generator(&counting, Node, std::nullopt, {});
        generator.Start();
        generator.Stop();
        // The one commit is the test's own WriteRecord; neither the start nor the stop added to
        // it.
        EXPECT_EQ(counting.commits, 1);
        EXPECT_EQ(Record(counting), "7:40");
    });
}

// The record moves ahead before the first id of each step is handed out, never later.
TEST_F(VersionFileIdGeneratorTest, EachStepIsWrittenBeforeItsFirstId)
{
    OnOwner([this] {
        CountingTupleKeyStore counting(store.Store());
        WriteRecord(counting, MakeTuple(Id(5)));
        VersionFileIdGenerator generator(&counting, Node, std::nullopt, {});
        generator.Start();
        EXPECT_EQ(generator.GenerateFileId(EntryKey::Empty()), Id(5));
        EXPECT_EQ(Record(counting), "7:10005");
        // Together with id 5 this uses up the step: 5 to 10004 are 10000 ids, all covered by the
        // record 10005. The two commits are the planted record and the first reservation.
        for (std::uint64_t counter = 6; counter < 10005; ++counter)
        {
            ASSERT_EQ(generator.GenerateFileId(EntryKey::Empty()), Id(counter));
        }
        EXPECT_EQ(counting.commits, 2);
        EXPECT_EQ(generator.GenerateFileId(EntryKey::Empty()), Id(10005));
        EXPECT_EQ(Record(counting), "7:20005");
        EXPECT_EQ(counting.commits, 3);
    });
}

// The cases share one store, so each plants the record 7:100 again over what the previous case
// left behind. The count is then reset, so that only commits made by the start are seen.
TEST_F(VersionFileIdGeneratorTest, HintsMoveTheStartOnlyForward)
{
    const struct
    {
        const char* name;
        FileId hint;
        FileId first;
        int startCommits;
        const char* log;
    } cases[] = {
        {"ahead", Id(500), Id(500), 1,
         "Using hinted next file ID: 7:500 (instead of loaded one: 7:100)"},
        {"equal", Id(100), Id(100), 0,
         "Hinted next file ID (7:100) is not larger than the persisted one (7:100)"},
        {"behind", Id(50), Id(100), 0,
         "Hinted next file ID (7:50) is not larger than the persisted one (7:100)"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        OnOwner([this, &test] {
            CountingTupleKeyStore counting(store.Store());
            WriteRecord(counting, MakeTuple(Id(100)));
            counting.commits = 0;
            LogCapture capture("Metadata.FileIdGenerator");
            VersionFileIdGenerator generator(&counting, Node, test.hint, {});
            generator.Start();
            EXPECT_EQ(counting.commits, test.startCommits);
            EXPECT_EQ(Record(counting), test.startCommits == 1 ? "7:500" : "7:100");
            EXPECT_TRUE(capture.Contains(LogLevel::Info, test.log));
            EXPECT_EQ(generator.GenerateFileId(EntryKey::Empty()), test.first);
        });
    }
}

// A record or a hint that would make the generator use another node's ids, or a record that
// holds no id, stops the start with a clear error and leaves the record as it was.
TEST_F(VersionFileIdGeneratorTest, ForeignOrMalformedStateFailsTheStart)
{
    OnOwner([this] {
        TupleKeyStore& s = store.Store();
        WriteRecord(s, MakeTuple(Id(100)));
        VersionFileIdGenerator hinted(&s, Node, Id(500, 8), {});
        // The hint is compared with the record in Start, not in the constructor, and the mismatch
        // is raised before anything is written.
        EXPECT_EQ(ThrownMessage<AssertionFailedException>([&] { hinted.Start(); }),
                  "Node ID mismatch between hinted next file ID and persisted one");
        EXPECT_EQ(Record(s), "7:100");

        // In turn: a plain number instead of an id, an id of node 8, and a value with no elements.
        for (const Tuple& bad : {MakeTuple(std::uint64_t{100}), MakeTuple(Id(100, 8)), Tuple()})
        {
            WriteRecord(s, bad);
            VersionFileIdGenerator generator(&s, Node, std::nullopt, {});
            EXPECT_THROW(generator.Start(), KeyValueParseException) << bad.ToString();
            const Tuple key = VersionFileIdGenerator::MakeKey(Node);
            // Read directly and compared as a whole tuple, because Record expects an id as the
            // first element and these values need not have one.
            const auto iterator = s.GetIterator(KeyRangeQuery(TupleRange(key, key)));
            ASSERT_TRUE(iterator->IsValid());
            EXPECT_EQ(iterator->GetValue().ToString(), bad.ToString());
        }
    });
}

TEST_F(VersionFileIdGeneratorTest, PreassignedIdsAreAnsweredWithoutMovingOn)
{
    OnOwner([this] {
        const EntryKey audit{FileId::Root(), ".zelto_audit"};
        VersionFileIdGenerator generator(&store.Store(), Node, std::nullopt,
                                         {{audit, FileId::AuditDir()}});
        generator.Start();
        EXPECT_EQ(generator.GenerateFileId(audit), FileId::AuditDir());
        EXPECT_EQ(generator.GenerateFileId(audit), FileId::AuditDir());
        // The preassigned answers left the counter at 1, so the first ordinary entry below still
        // gets it.
        EXPECT_EQ(generator.NextFileId(FileId()), Id(1));
        // The same name elsewhere, or a name that differs in case, is not promised anything.
        EXPECT_EQ(generator.GenerateFileId(EntryKey{Id(9), ".zelto_audit"}), Id(1));
        EXPECT_EQ(generator.GenerateFileId(EntryKey{FileId::Root(), ".Zelto_audit"}), Id(2));
    });
}

TEST_F(VersionFileIdGeneratorTest, CounterOverflowIsRefused)
{
    OnOwner([this] {
        VersionFileIdGenerator generator(&store.Store(), Node, std::nullopt, {});
        // The successor of the largest counter is refused instead of wrapping to 0; this needs no
        // started generator.
        EXPECT_THROW(generator.NextFileId(Id(std::numeric_limits<std::uint64_t>::max())),
                     VersionError);
        WriteRecord(store.Store(), MakeTuple(Id(std::numeric_limits<std::uint64_t>::max() - 5)));
        generator.Start();
        // The step past the largest counter cannot be reserved: no id is handed out.
        EXPECT_THROW(generator.GenerateFileId(EntryKey::Empty()), VersionError);
        // The failed reservation did not move the counter, even though a few larger values would
        // still have fitted.
        EXPECT_EQ(generator.NextFileId(FileId()),
                  Id(std::numeric_limits<std::uint64_t>::max() - 5));
    });
}

// A client killed while it hands out ids: after the reopen no id repeats, also across a step.
class VersionFileIdGeneratorCrashTest : public ::testing::TestWithParam<int>
{
protected:
    // The child's whole life: it opens the database itself and reports each id through the
    // descriptor until it is killed. It leaves through _exit, so it never returns into the test
    // code; codes 2 and 3 mark a failed report and an unexpected end of the loop.
    [[noreturn]] void RunChild(int reportFd)
    {
        ScopedKeyStackVersion childKeyStack{KeyStackVersion::V3};
        ManagerStore child(FilespaceVersion::V11, OpenLmdb(folder.Path()), false, Node);
        child.OnOwner([&child, reportFd] {
            VersionFileIdGenerator generator(&child.Store(), Node, std::nullopt, {});
            generator.Start();
            while (true)
            {
                const FileId id = generator.GenerateFileId(EntryKey::Empty());
                const std::uint64_t counter = id.GetCounter();
                if (::write(reportFd, &counter, sizeof(counter)) != sizeof(counter))
                {
                    ::_exit(2);
                }
            }
        });
        ::_exit(3);
    }

    // Returns the counters reported by one child, at least the requested number unless its reports
    // end early. An id seen twice within that life fails the test.
    std::set<std::uint64_t> RunUntilKilled(std::size_t reports)
    {
        std::set<std::uint64_t> handedOut;
        KilledChild child([this](int reportFd) { RunChild(reportFd); });
        std::uint64_t counter = 0;
        while (handedOut.size() < reports && child.Read(counter))
        {
            EXPECT_TRUE(handedOut.insert(counter).second) << counter;
        }
        const int status = child.Kill();
        // Ended by a signal, not by one of the child's own exit codes; otherwise the run would not
        // have tested a kill.
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        // The child may have reported more ids between the last read and the kill. They were
        // handed out too, so they must be in the set that later lives are compared with.
        while (child.Read(counter))
        {
            EXPECT_TRUE(handedOut.insert(counter).second) << counter;
        }
        return handedOut;
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedTempFolder folder;
};

// With 20 reports the first life can end inside its first step: the record then holds 10001 and
// the second life starts there. With 10003 the first life has passed id 10001, so a second
// reservation has been written as well.
TEST_P(VersionFileIdGeneratorCrashTest, NoIdRepeatsAfterAKill)
{
    std::set<std::uint64_t> handedOut = RunUntilKilled(static_cast<std::size_t>(GetParam()));
    ASSERT_GE(handedOut.size(), static_cast<std::size_t>(GetParam()));
    // A second life, killed as well, then a third that stops cleanly.
    for (const std::uint64_t counter : RunUntilKilled(50))
    {
        EXPECT_TRUE(handedOut.insert(counter).second) << "repeated " << counter;
    }
    // Opened here only after both children are dead, so the store is read just as the kills left
    // it.
    ManagerStore reopened(FilespaceVersion::V11, OpenLmdb(folder.Path()), false, Node);
    reopened.OnOwner([&] {
        VersionFileIdGenerator generator(&reopened.Store(), Node, std::nullopt, {});
        generator.Start();
        for (int n = 0; n < 100; ++n)
        {
            const FileId id = generator.GenerateFileId(EntryKey::Empty());
            EXPECT_EQ(id.GetNodeId(), NodeId(Node));
            EXPECT_TRUE(handedOut.insert(id.GetCounter()).second) << "repeated " << id;
        }
        generator.Stop();
    });
}

// Within the first step, and just past the first step's end.
INSTANTIATE_TEST_SUITE_P(Kills, VersionFileIdGeneratorCrashTest, ::testing::Values(20, 10003));

} // namespace
} // namespace VersionFileIdGeneratorTestLocal
