// A single record read in place through the store CreateClientMetaStore assembles (every stage
// the client runs, off-line) answers as the first record of an iterator over the same range, with
// the same key-store reads, over either key store.

#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/FirstRecordReadSupport.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStoreClient/MetaStoreBuilder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ClientFirstRecordReadTestLocal {

namespace {

using namespace StageChainTest;
using namespace FirstRecordReadSupport;

// The parameter picks the key store: true for LMDB in a temporary folder, false for memory. Tests
// write through store, the assembled chain, and use keyStore to reach beneath it, for raw bytes
// and for the iterator counts.
class ClientFirstRecordReadTest : public ::testing::TestWithParam<bool>
{
protected:
    ClientFirstRecordReadTest()
    {
        if (GetParam())
        {
            auto lmdb = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
            lmdb->Open(folder.Path(), PersistentKeyStore::ResourcePolicy::CleanUp);
            keyStore = lmdb;
        }
        else
        {
            keyStore = std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
        }
        MetaStoreHashParams hash;
        hash.startWithEmptyMetadata = true;
        // Turns a checksum mismatch into a failure of the running test, even if the records read
        // happen to agree.
        hash.corruptionCallback = [](KeyStoreCorruptionError, const std::string& message) {
            ADD_FAILURE() << "checksum: " << message;
        };
        store = CreateClientMetaStore(ClientMetaStoreParams(keyStore, 1, nullptr, hash));
        store->Open();
    }

    ~ClientFirstRecordReadTest() override
    {
        // The store is closed while the key store and the folder still exist. Members go in
        // reverse order of declaration, so folder, declared first, is removed last.
        store->Close();
        store.reset();
    }

    void Commit(const Contents& puts, const std::vector<std::string>& deletes = {})
    {
        const auto batch = store->CreateWriteBatch();
        for (const auto& [key, value] : puts)
        {
            batch->Put(T(key), T(value));
        }
        for (const std::string& key : deletes)
        {
            batch->Delete(T(key));
        }
        store->Commit(batch);
    }

    ScopedTempFolder folder;
    std::shared_ptr<KeyStore> keyStore;
    std::unique_ptr<MetaStore> store;
};

TEST_P(ClientFirstRecordReadTest, AnswersAsTheIteratorsFirstRecord)
{
    // After these three commits rec/a and rec/b are deleted, rec/c holds vc2 and rec/e holds ve. A
    // read of rec to rec/z therefore has to pass two deleted keys before it finds rec/c.
    Commit({{"rec/a", "va"}, {"rec/b", "vb"}, {"rec/c", "vc"}, {"rec/e", "ve"}});
    Commit({}, {"rec/a", "rec/b"});
    Commit({{"rec/c", "vc2"}});
    // A value that is no boxed value, written past every stage.
    const std::string broken = "\x01\x02\x03";
    // Writing beneath the stages means building the boxed key by hand, with its key space.
    const BoxedKey brokenKey(KeySpaces::App, T("bad/value"));
    keyStore->Put(brokenKey.GetBoxedKey().GetMemRange(), MemRange(broken.data(), broken.size()));
    // Left uncommitted while the ranges are read, so rec/d stands for a key that only a batch
    // holds.
    const auto pending = store->CreateWriteBatch();
    pending->Put(T("rec/d"), T("vd"));

    const Tuple none;
    // Besides plain hits, these cover a single deleted key, a range of deleted keys only, a range
    // past the last record, reversed bounds, the broken value alone and ahead of good records,
    // empty tuples, and the widest possible bounds.
    const struct
    {
        Tuple begin;
        Tuple end;
    } ranges[] = {
        {T("rec/a"), T("rec/a")},
        {T("rec"), T("rec/z")},
        {T("rec/a"), T("rec/b")},
        {T("rec/c"), T("rec/c")},
        {T("rec/d"), T("rec/d")},
        {T("rec/f"), T("rec/z")},
        {T("rec/c"), T("rec/a")},
        {T("bad/value"), T("bad/value")},
        {T("bad"), T("rec/z")},
        {none, none},
        {MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max())},
    };
    for (const auto& range : ranges)
    {
        SCOPED_TRACE(Text(range.begin) + " .. " + Text(range.end));
        const TupleRange tupleRange(range.begin, range.end);
        const std::uint64_t before = keyStore->GetKeyStoreStats().getIterators;
        const Found walked = ThroughIterator(*store, tupleRange);
        const std::uint64_t middle = keyStore->GetKeyStoreStats().getIterators;
        EXPECT_EQ(Visited(*store, tupleRange), walked);
        // Compares costs as well as answers: if the iterator walk raised the count from 10 to 12,
        // the read in place must raise it from 12 to 14.
        EXPECT_EQ(keyStore->GetKeyStoreStats().getIterators - middle, middle - before);
    }
    // Reading changed nothing: the pending batch still commits what it holds.
    store->Commit(pending);
    const TupleRange d(T("rec/d"), T("rec/d"));
    EXPECT_EQ(Visited(*store, d), ThroughIterator(*store, d));
    // Needed besides the comparison, since two answers of "nothing found" would also be equal.
    EXPECT_TRUE(Visited(*store, d).record.has_value());
}

INSTANTIATE_TEST_SUITE_P(Stores, ClientFirstRecordReadTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Lmdb" : "Memory");
                         });

} // namespace

} // namespace ClientFirstRecordReadTestLocal
