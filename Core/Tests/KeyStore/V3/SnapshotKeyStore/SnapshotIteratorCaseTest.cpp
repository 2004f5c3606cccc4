/*
 * Checks that a snapshot read over a store whose key order ignores case merges kept and live
 * records by that same order. The fixture builds a store on the backend given as test parameter,
 * and the tests write raw records into it through Live and Kept. View then runs a SnapshotIterator
 * over the fixture, which calls back for the snapshot's vector, its chain, raw cursors and the
 * comparator. Records have to be written before View is called, since each call builds a new
 * iterator and returns plain strings.
 */
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Utils/ExecutableVersion.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStore.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotIterator.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotKeyStoreInternal.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "Support/SnapshotKeyStore/ListedSnapshotManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace SnapshotIteratorCaseTestLocal {

using V3::RecordKind;

enum class Backend
{
    Memory,
    Lmdb,
};

// GoogleTest prints the parameter through this operator, and the text becomes the test name's
// suffix, so it may hold only letters, digits and underscores.
std::ostream& operator<<(std::ostream& out, Backend backend)
{
    return out << (backend == Backend::Memory ? "Memory" : "Lmdb");
}

// Last element of the key that Kept writes; it marks the record as one holding a value.
constexpr std::uint8_t LiveKept = 1;

Tuple Key(const std::string& name)
{
    return MakeTuple(std::uint8_t{9}, name);
}

// The raw records of a filespace's metadata as the client keeps them: keys ordered without
// regard to the case of letters, in memory or in an LMDB database, inside the checksum layer.
class CaseInsensitiveSnapshots : public V3::SnapshotKeyStoreInternal
{
public:
    explicit CaseInsensitiveSnapshots(Backend backend)
    {
        // One comparator serves whichever backend is chosen, so both sort keys alike and the
        // expected lists hold for both.
        auto comparator = std::make_shared<TupleIKeyComparator>();
        std::shared_ptr<KeyStore> underlying;
        if (backend == Backend::Memory)
        {
            underlying = std::make_shared<MemKeyStore>(comparator);
        }
        else
        {
            lmdb = std::make_shared<LMDBStore>(comparator);
            lmdb->Open(folder.Path(), PersistentKeyStore::ResourcePolicy::Keep);
            underlying = lmdb;
        }
        V3::ConsistentKeyStoreParams params;
        params.isNew = true;
        params.keyStore = underlying;
        params.version = ExecutableVersion::SemVer(1, 25, 0);
        store = std::make_shared<V3::ConsistentKeyStore>(std::move(params));
        // Snapshot 1 covers node 0 up to counter 10. The tests use counters 1 to 6, so no record
        // is hidden for being too new.
        manager.Add(1, VersionVector{Version(0, 10)});
    }

    ~CaseInsensitiveSnapshots() override
    {
        // The checksum layer shares ownership of the LMDB store, so it is dropped first; closing
        // the database comes after its user is gone.
        store.reset();
        if (lmdb)
        {
            lmdb->Close();
        }
    }

    // Writes a record and its version index entry in one batch, so that neither is committed
    // without the other.
    void Put(const ConstTuple& recordKey, const ConstTuple& value)
    {
        const V3::VersionIndexRecord index = V3::MakeVersionIndexRecord(recordKey);
        auto batch = store->CreateWriteBatch();
        batch->Put(recordKey.GetMemRange(), value.GetMemRange(), std::nullopt);
        batch->Put(index.key.GetMemRange(), index.GetValue(), std::nullopt);
        store->CommitWrites(batch);
    }

    // Version and creation time are the same here: Live("c", 3, "c3") stands for a key created at
    // counter 3 and not changed since.
    void Live(const std::string& key, std::uint64_t counter, const std::string& value)
    {
        Put(V3::MakeRecordKey(RecordKind::Live, Key(key), Version(0, counter), Version(0, counter)),
            MakeTuple(value));
    }

    // Builds the snapshot record's key by hand: the prefix 3, snapshot id 1, the user key,
    // version, creation time and kind. The user key comes right after the id, so one snapshot's
    // records sort by user key.
    void Kept(const std::string& key, std::uint64_t counter, const std::string& value)
    {
        Put(MakeTuple(std::uint8_t{3}, std::uint32_t{1}, Key(key), Version(0, counter),
                      Version(0, counter), LiveKept),
            MakeTuple(value));
    }

    // "key=value" of every entry snapshot 1 shows of the whole key space 9.
    std::vector<std::string> View() const
    {
        // The upper bound extends the prefix with the greatest element, so every key that starts
        // with 9 falls inside, whatever its name.
        KeyRangeQuery query(TupleRange(MakeTuple(std::uint8_t{9}),
                                       Tuple(MakeTuple(std::uint8_t{9}), TupleElement::Max())));
        query.snapshotId = 1;
        V3::SnapshotIterator iterator(this, query);
        std::vector<std::string> entries;
        for (; iterator.IsValid(); iterator.MoveNext())
        {
            entries.push_back(iterator.GetKey().Get(1).TextAsString() + "=" +
                              iterator.GetValue().Get(0).TextAsString());
        }
        return entries;
    }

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
        return store->GetIterator(range);
    }
    // Must be the order the cursors deliver: merging by another one would misplace keys such as
    // "B" or fail to see "b" and "B" as equal.
    std::shared_ptr<KeyComparator> GetComparator() const override { return store->GetComparator(); }

private:
    // Declared ahead of the stores and therefore destroyed after them, so the folder outlives the
    // database opened in it.
    ScopedTempFolder folder;
    std::shared_ptr<LMDBStore> lmdb;
    std::shared_ptr<V3::ConsistentKeyStore> store;
    V3Test::ListedSnapshotManager manager;
};

class SnapshotIteratorCaseTest : public ::testing::TestWithParam<Backend>
{
protected:
    // Members are built in order of declaration, so this version is already in force when the
    // stores are created.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    CaseInsensitiveSnapshots snapshots{GetParam()};
};

// The store sorts "B" between "a" and "c"; a byte-wise merge would put the kept "B" first.
TEST_P(SnapshotIteratorCaseTest, KeptAndLiveKeysMergeInTheStoreOrder)
{
    // The live cursor yields a, c, e and the kept one B, D, so the merge has to switch sources at
    // every key.
    snapshots.Live("a", 1, "a1");
    snapshots.Kept("B", 2, "B-kept");
    snapshots.Live("c", 3, "c3");
    snapshots.Kept("D", 4, "D-kept");
    snapshots.Live("e", 5, "e5");

    EXPECT_EQ(snapshots.View(),
              (std::vector<std::string>{"a=a1", "B=B-kept", "c=c3", "D=D-kept", "e=e5"}));
}

// "b" and "B" are one key to the store: the snapshot's kept value wins and the live record of the
// other spelling is passed over, not shown as a second key.
TEST_P(SnapshotIteratorCaseTest, KeysDifferingOnlyInCaseAreOneKey)
{
    // The live "B" at counter 5 is within the snapshot's 10 and would show by itself; only its
    // equality with the kept "b" hides it. "C" then proves that the live cursor moves on past it.
    snapshots.Kept("b", 2, "b-kept");
    snapshots.Live("B", 5, "B-live");
    snapshots.Live("C", 6, "C-live");

    EXPECT_EQ(snapshots.View(), (std::vector<std::string>{"b=b-kept", "C=C-live"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, SnapshotIteratorCaseTest,
                         ::testing::Values(Backend::Memory, Backend::Lmdb),
                         ::testing::PrintToStringParamName());

} // namespace SnapshotIteratorCaseTestLocal
