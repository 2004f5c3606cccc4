#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace MetaStoreReadTestLocal {

namespace {

Tuple T(const std::string& text)
{
    return MakeTuple(text);
}

// Reads through a store whose chain is the adapter alone, over LMDB and over the in-memory store:
// both bounds are inclusive, and the empty tuple and the Max element leave a side open without
// reaching into another key space.
class MetaStoreReadTest : public ::testing::TestWithParam<bool>
{
protected:
    MetaStoreReadTest()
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
        store = std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, 0, nullptr));
        store->AddStage(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
        store->LinkStages();
        store->Open();

        // Records of the stages' own key spaces on both sides of the App space.
        const BoxedKey before(KeySpaces::Empty, T("m"));
        const BoxedKey after(KeySpaces::VerModTime, T("m"));
        const BoxedValue value = BoxedValue::FromValue(T("internal"));
        keyStore->Put(before.GetBoxedKey().GetMemRange(), value.GetBoxedValue().GetMemRange());
        keyStore->Put(after.GetBoxedKey().GetMemRange(), value.GetBoxedValue().GetMemRange());

        auto batch = store->CreateWriteBatch();
        for (const char* name : {"b", "c", "d", "e"})
        {
            batch->Put(T(name), T(std::string("value ") + name));
        }
        store->Commit(batch);
    }

    ~MetaStoreReadTest() override { store.reset(); }

    std::vector<std::string> Read(const TupleRange& range)
    {
        std::vector<std::string> found;
        for (auto iterator = store->GetIterator(KeyRangeQuery(range)); iterator->IsValid();
             iterator->MoveNext())
        {
            found.push_back(iterator->GetKey().ToString() + "=" + iterator->GetValue().ToString());
        }
        return found;
    }

    ScopedTempFolder folder;
    std::shared_ptr<KeyStore> keyStore;
    std::unique_ptr<MetaStore> store;
};

TEST_P(MetaStoreReadTest, BoundsAreInclusiveAndOpenSidesStayInTheAppSpace)
{
    const Tuple open = MakeTuple(TupleElement::Max());
    const struct
    {
        TupleRange range;
        std::vector<std::string> expected;
    } cases[] = {
        {TupleRange(T("b"), T("d")),
         {"(\"b\")=(\"value b\")", "(\"c\")=(\"value c\")", "(\"d\")=(\"value d\")"}},
        {TupleRange(T("c"), T("c")), {"(\"c\")=(\"value c\")"}},
        {TupleRange(T("bb"), T("cc")), {"(\"c\")=(\"value c\")"}},
        {TupleRange(Tuple(), T("b")), {"(\"b\")=(\"value b\")"}},
        {TupleRange(T("e"), open), {"(\"e\")=(\"value e\")"}},
        {TupleRange(Tuple(), open),
         {"(\"b\")=(\"value b\")", "(\"c\")=(\"value c\")", "(\"d\")=(\"value d\")",
          "(\"e\")=(\"value e\")"}},
        {TupleRange(T("f"), open), {}},
        {TupleRange(T("d"), T("b")), {}},
    };
    for (const auto& entry : cases)
    {
        EXPECT_EQ(Read(entry.range), entry.expected)
            << entry.range.begin.ToString() << ".." << entry.range.end.ToString();
    }
}

INSTANTIATE_TEST_SUITE_P(KeyStores, MetaStoreReadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Lmdb") : std::string("Memory");
                         });

} // namespace

} // namespace MetaStoreReadTestLocal
