/*
 * Compares snapshot reads with a simple model under random puts, deletes, snapshots and snapshot
 * removals. Each committed change goes both to the real store and to a log; Replay rebuilds from
 * the log what a snapshot's vector covers, while Read drains a SnapshotIterator over the same
 * range. The two maps must be equal for each listed snapshot after each step. The record keeper
 * and the snapshot list have to learn of every snapshot together, since one governs which records
 * are kept and the other what the iterator looks up.
 */
#include "KeyStore/V3/SnapshotKeyStore/SnapshotIterator.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotKeyStoreInternal.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStore.h"
#include "Support/SnapshotKeyStore/ListedSnapshotManager.h"
#include "Support/SnapshotKeyStore/SnapshotRecordKeeper.h"
#include "Support/V3/VersionedStoreRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace SnapshotIteratorModelTestLocal {

using V3Test::ListedSnapshotManager;
using V3Test::SnapshotRecordKeeper;

// Few keys for 250 steps, so the same ones are overwritten, deleted and created again many times.
constexpr int KeyCount = 24;

std::string KeyName(int index)
{
    // Starting at 100 gives every name three digits, k100 to k123, so string order equals index
    // order. Without it "k10" would sort before "k2" and a range drawn by index could be reversed.
    return "k" + std::to_string(100 + index);
}

Tuple Key(const std::string& name)
{
    return MakeTuple(std::uint8_t{9}, name);
}

// One committed change of the model: the transaction's version, the key, the value (none: a
// delete).
struct Change
{
    // Left at its default while the transaction is being built and filled in after the commit,
    // when the version is known.
    Version version;
    std::string key;
    std::optional<std::string> value;
};

using View = std::map<std::string, std::string>;

// The keys and values a snapshot must show: every change the vector covers, in commit order,
// restricted to [begin, end].
View Replay(const std::vector<Change>& log, const VersionVector& vector, const std::string& begin,
            const std::string& end)
{
    View view;
    for (const Change& change : log)
    {
        // A change counts if its counter is at most the vector's entry for its node: with 7 for
        // node 0, change 7 is replayed and change 8 is not. Both range ends are inclusive.
        if (change.version.GetCounter() > vector.Get(change.version.GetNodeId()) ||
            change.key < begin || change.key > end)
        {
            continue;
        }
        if (change.value)
        {
            view[change.key] = *change.value;
        }
        else
        {
            view.erase(change.key);
        }
    }
    return view;
}

// Consumes the iterator from where it stands. The order check also catches a repeated key, which
// the map would otherwise swallow; the empty start value sorts before any key name.
View Read(TupleIterator& iterator)
{
    View view;
    std::string last;
    for (; iterator.IsValid(); iterator.MoveNext())
    {
        const std::string key = iterator.GetKey().Get(1).TextAsString();
        EXPECT_LT(last, key) << "keys out of order or repeated";
        last = key;
        view[key] = iterator.GetValue().Get(0).TextAsString();
    }
    return view;
}

class ModelSnapshots : public V3::SnapshotKeyStoreInternal
{
public:
    explicit ModelSnapshots(V3::ConsistentKeyStoreBase& store)
        : store(store)
    {}
    VersionVector GetSnapshotVersion(std::uint32_t id) const override
    {
        return manager.GetSnapshotVersion(id);
    }
    std::vector<std::uint32_t> GetSnapshotChain(std::uint32_t id) const override
    {
        return manager.GetSnapshotChain(id);
    }
    std::unique_ptr<KeyStoreIterator> GetInnerIterator(const KeyRange& range) const override
    {
        return store.GetIterator(range);
    }
    std::shared_ptr<KeyComparator> GetComparator() const override
    {
        return store.GetComparator();
    }

    // Held by reference, so the store must outlive this object. The manager is public because the
    // test adds and removes snapshots in it directly.
    V3::ConsistentKeyStoreBase& store;
    ListedSnapshotManager manager;
};

class SnapshotIteratorModelTest : public V3Test::VersionedLayoutTest,
                                  public ::testing::WithParamInterface<std::uint32_t>
{};

// Random transactions of puts and deletes on a node-0 store, snapshots taken and deleted among
// them, the snapshot records kept by the store's update handler as the authoritative store keeps
// them; after every step each snapshot's view, over the whole key space and over a random
// range, equals the replay of the changes its vector covers.
TEST_P(SnapshotIteratorModelTest, EveryViewEqualsTheReplayUpToItsVector)
{
    // The seed is the test parameter and the only source of randomness, so a failing seed replays
    // the same sequence of draws.
    std::mt19937 random(GetParam());
    V3::VersionedKeyStoreParams params;
    params.keyStore = rig.store;
    params.nodeId = 0;
    V3::VersionedKeyStore store(std::move(params));
    SnapshotRecordKeeper keeper(rig.store);
    // Registered before the first commit, so no overwrite or delete happens without the keeper
    // being told.
    store.AddLocalUpdateHandler(keeper.Handler());
    ModelSnapshots snapshots(*rig.store);

    std::vector<Change> log;
    // Keys that exist right now, so that deletes are drawn only for keys that are there.
    std::map<std::string, std::string> current;
    std::map<std::uint32_t, VersionVector> taken;
    std::uint32_t nextSnapshot = 1;
    bool sawKeptRecords = false;

    for (int step = 0; step < 250; ++step)
    {
        // Roughly 10 steps in 100 take a snapshot, 4 remove one and the rest commit a transaction.
        // With no snapshot to remove, 10 to 13 also lead to a transaction.
        const int dice = static_cast<int>(random() % 100);
        if (dice < 10)
        {
            // The sync time covers every commit so far, and the same vector goes to the keeper,
            // the list and the model. Ids count up and are not reused after a removal.
            const VersionVector vector = store.GetSyncTime();
            keeper.AddSnapshot(nextSnapshot, vector);
            snapshots.manager.Add(nextSnapshot, vector);
            taken[nextSnapshot++] = vector;
        }
        else if (dice < 14 && !taken.empty())
        {
            // Any snapshot may go, not just the oldest, so the remaining ones also have to read
            // correctly after a gap opens between them.
            auto victim = taken.begin();
            std::advance(victim, random() % taken.size());
            keeper.RemoveSnapshot(victim->first);
            snapshots.manager.Remove(victim->first);
            taken.erase(victim);
        }
        else
        {
            const auto batch = store.CreateWriteBatch();
            std::set<std::string> touched;
            std::vector<Change> changes;
            const int operations = 1 + static_cast<int>(random() % 3);
            for (int operation = 0; operation < operations; ++operation)
            {
                const std::string key = KeyName(static_cast<int>(random() % KeyCount));
                // A key is changed at most once per transaction, as all its changes share one
                // version. A repeat is skipped, but the first draw always passes, so the batch is
                // never empty.
                if (!touched.insert(key).second)
                {
                    continue;
                }
                if (current.count(key) != 0 && random() % 3 == 0)
                {
                    batch->Delete(Key(key));
                    current.erase(key);
                    changes.push_back({Version(), key, std::nullopt});
                }
                else
                {
                    // The step makes each value unique to its commit, e.g. "k105@17", so a read
                    // that picks an outdated or too new record shows up as a difference.
                    const std::string value = key + "@" + std::to_string(step);
                    batch->Put(Key(key), MakeTuple(value));
                    current[key] = value;
                    changes.push_back({Version(), key, value});
                }
            }
            store.Commit(batch);
            // The commit took the next version of node 0.
            const Version version(0, store.GetSyncTime().Get(0));
            for (Change& change : changes)
            {
                change.version = version;
                log.push_back(std::move(change));
            }
        }

        // Drawn on every step, even with no snapshot listed, and swapped if needed so that the
        // range is never reversed. Equal draws give a range of a single key.
        int first = static_cast<int>(random() % KeyCount);
        int last = static_cast<int>(random() % KeyCount);
        if (first > last)
        {
            std::swap(first, last);
        }
        for (const auto& [id, vector] : taken)
        {
            for (const auto& [begin, end] : {std::pair(KeyName(0), KeyName(KeyCount - 1)),
                                             std::pair(KeyName(first), KeyName(last))})
            {
                KeyRangeQuery query(TupleRange(Key(begin), Key(end)));
                query.snapshotId = id;
                V3::SnapshotIterator iterator(&snapshots, query);
                ASSERT_EQ(Read(iterator), Replay(log, vector, begin, end))
                    << "snapshot " << id << " at " << vector << ", step " << step << ", range "
                    << begin << ".." << end;
            }
        }
        // Stays true once any step has left snapshot records in the store, even if they are gone
        // by the end.
        sawKeptRecords = sawKeptRecords || !rig.Keys(V3::RecordKind::Snapshot).empty();
    }
    // Otherwise only the live records were ever merged.
    EXPECT_TRUE(sawKeptRecords);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SnapshotIteratorModelTest, ::testing::Values(1u, 2u, 3u, 4u));

} // namespace SnapshotIteratorModelTestLocal
