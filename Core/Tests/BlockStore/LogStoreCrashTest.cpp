#include "BlockStore/LogStoreTestSupport.h"
#include "Common/KilledChild.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>

namespace LogStoreCrashTestLocal {

using BlockStore::BlockStoreBase;
using BlockStore::PutRequest;
using LogStoreTest::DataOf;
using LogStoreTest::LogStoreRig;

const FileId File(NodeId(7u), 300);
constexpr int Puts = 150;
constexpr int Blocks = 6;

// Put i writes block i % Blocks with data that names it.
std::string DataOfPut(int put)
{
    std::string data =
        "put-" + std::to_string(put) + "-block-" + std::to_string(put % Blocks) + ";";
    data.resize(1500 + 37 * static_cast<std::size_t>(put % 11), '.');
    return data;
}

struct Report
{
    // The last put that returned; -1 for none.
    int returned = -1;
    // Set when the child holds at the chosen moment of the next put.
    int holding = 0;
};

enum class KillPoint
{
    AtRandom,
    BetweenUploadAndCommit,
    // The first layout record a put stores after its upload: in the safe order the root
    // pointer, before any marker.
    AtFirstLayoutRecord,
};

class LogStoreCrashTest : public ::testing::Test
{
protected:
    std::shared_ptr<LMDBStore> OpenLmdb() const
    {
        auto store = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
        store->Open(lmdbFolder.Path(), PersistentKeyStore::ResourcePolicy::Keep);
        return store;
    }

    std::shared_ptr<StandInObjectStorage> OpenObjects() const
    {
        return std::make_shared<StandInObjectStorage>(objectsFolder.Path().string());
    }

    static void Write(int fd, const Report& report)
    {
        if (::write(fd, &report, sizeof(report)) != sizeof(report))
        {
            ::_exit(2);
        }
    }

    // The stored value of the file's root-pointer record, read between two batches of the
    // actors on the child's own thread.
    static std::string RootRecord(LogStoreRig& rig)
    {
        const Tuple key = NodeKvHelper::MetaBase::MakeGlobalMetadataKey(File);
        auto iterator = rig.metadata.client.store->GetIterator(KeyRangeQuery(TupleRange(key, key)));
        return iterator->IsValid() ? iterator->GetValue().ToString() : std::string();
    }

    static std::size_t MarkerCount(LogStoreRig& rig)
    {
        const auto helper = CreateLayoutKvHelper(FilespaceVersion::V11);
        auto iterator =
            rig.metadata.client.store->GetIterator(KeyRangeQuery(helper->MakeScanRange(Tuple())));
        std::size_t count = 0;
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            ++count;
        }
        return count;
    }

    // The child: puts one block after another over LMDB and the file-backed stand-in, reporting
    // every put that returned. From put `holdAt` on it steps the actors one batch at a time and
    // holds (reports, then waits to be killed) at the chosen moment.
    [[noreturn]] void RunChild(int fd, KillPoint point, int holdAt)
    {
        LogStoreRig rig(FilespaceVersion::V11, OpenLmdb(), true, OpenObjects());
        rig.Start();
        rig.EnsureFile(File);
        for (int put = 0; put < Puts; ++put)
        {
            PutRequest request = LogStoreRig::MakePut(File, {{put % Blocks, DataOfPut(put)}});
            if (point == KillPoint::AtRandom || put < holdAt)
            {
                rig.Put(request);
                Write(fd, Report{put, 0});
                continue;
            }
            const std::size_t objectsBefore = rig.ObjectKeys().size();
            const std::string rootBefore = RootRecord(rig);
            const std::size_t markersBefore = MarkerCount(rig);
            std::future<void> result = rig.Send(&BlockStoreBase::Put, &request);
            while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            {
                rig.system.RunOneBatch();
                const bool recorded =
                    RootRecord(rig) != rootBefore || MarkerCount(rig) != markersBefore;
                const bool held = point == KillPoint::BetweenUploadAndCommit
                                      ? rig.ObjectKeys().size() > objectsBefore && !recorded
                                      : recorded;
                if (held)
                {
                    Write(fd, Report{put - 1, 1});
                    ::pause();
                }
            }
            ::_exit(4); // the put returned without passing the moment
        }
        ::pause();
        ::_exit(3);
    }

    // Kills the child once it holds, or after `reports` reports; returns the last put that
    // returned.
    int KillChild(KillPoint point, int holdAt, int reports)
    {
        KilledChild child([&](int fd) { RunChild(fd, point, holdAt); });
        Report report;
        int last = -1;
        bool held = false;
        int count = 0;
        while (child.Read(report))
        {
            last = std::max(last, report.returned);
            held = held || report.holding != 0;
            if (held || ++count == reports)
            {
                break;
            }
        }
        const int status = child.Kill();
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
        while (child.Read(report))
        {
            last = std::max(last, report.returned);
        }
        if (point != KillPoint::AtRandom)
        {
            EXPECT_TRUE(held) << "the child never reached the moment";
        }
        return last;
    }

    // Reopens the stores: each block holds the data of its last put that returned, or of the
    // put under way at the kill; the root pointer names a stored object; no marker names an
    // object that the layout uses.
    void ExpectConsistent(int lastReturned)
    {
        ASSERT_GE(lastReturned, 0) << "no put returned before the kill";
        LogStoreRig rig(FilespaceVersion::V11, OpenLmdb(), false, OpenObjects());
        rig.Start();

        const ObjectLayout::Pointer root = rig.RootPointer(File);
        const std::string rootKey = MakeObjectName(root.physId, LogStoreRig::Prefix);
        const std::vector<std::string> keys = rig.ObjectKeys();
        ASSERT_TRUE(std::find(keys.begin(), keys.end(), rootKey) != keys.end())
            << "the root pointer names a missing object";

        const std::vector<BlockStore::Block> blocks = rig.Get(File, 0, Blocks);
        std::set<std::string> inUse = {rootKey};
        for (const BlockStore::Block& block : blocks)
        {
            const std::string data = DataOf(block);
            const int put = std::stoi(data.substr(4));
            ASSERT_EQ(data, DataOfPut(put));
            ASSERT_EQ(put % Blocks, block.index);
            const int lastOfBlock =
                lastReturned - ((lastReturned - block.index) % Blocks + Blocks) % Blocks;
            EXPECT_TRUE(put == lastOfBlock || put == lastReturned + 1)
                << "block " << block.index << " holds put " << put << ", last returned "
                << lastOfBlock;
            for (const std::string& key : keys)
            {
                const std::string object =
                    *rig.objects.Storage().Get(StandInObjectStore::DefaultBucket, key);
                if (object.find(data.substr(0, data.find(';') + 1)) != std::string::npos)
                {
                    inUse.insert(key);
                }
            }
        }
        EXPECT_EQ(blocks.size(), static_cast<std::size_t>(std::min(lastReturned + 1, Blocks)));

        for (const LayoutObjectRecord& marker : rig.Markers())
        {
            const std::string key = MakeObjectName(marker.physId, LogStoreRig::Prefix);
            EXPECT_EQ(inUse.count(key), 0u) << "a marker names the object in use " << key;
        }
    }

    ScopedTempFolder lmdbFolder;
    ScopedTempFolder objectsFolder;
};

TEST_F(LogStoreCrashTest, KilledBetweenUploadAndCommit)
{
    ExpectConsistent(KillChild(KillPoint::BetweenUploadAndCommit, 20, 0));
}

TEST_F(LogStoreCrashTest, KilledAtTheFirstLayoutRecordOfAPut)
{
    ExpectConsistent(KillChild(KillPoint::AtFirstLayoutRecord, 20, 0));
}

TEST_F(LogStoreCrashTest, KilledAtRandom)
{
    const auto seed =
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    ExpectConsistent(
        KillChild(KillPoint::AtRandom, 0, std::uniform_int_distribution<int>(5, 120)(random)));
}

} // namespace LogStoreCrashTestLocal
