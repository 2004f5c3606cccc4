// A single record read in place through the metadata store answers as the first record of an
// iterator over the same range: the same key and value, the same misses, the same errors and the
// same read counters, whichever stage reads, over either key store.

#include "MetaStore/FirstRecordReadSupport.h"
#include "MetaStore/Common/MetaStoreKvGenerator.h"
#include "MetaStore/MetaStore/MetaStoreIndex.h"
#include "MetaStore/MetaStore/MetaStoreVersion.h"
#include "MetaStore/MetaStore/MetaStoreView.h"
#include "MetaStore/MetaStoreHash/MetaStoreHash.h"
#include "MetaStore/StageChainTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FirstRecordReadTestLocal {

namespace {

using namespace StageChainTest;
using namespace FirstRecordReadSupport;

enum class Top
{
    Adapter,
    Index,
    Version,
    // The client's reading stages of this module: checksum, index, view, then version.
    ClientReaders
};

// Answers every read of its view with one generated record at the read's begin key.
class OneRecordView : public MetaStoreKvGenerator
{
public:
    explicit OneRecordView(Tuple key)
        : key(std::move(key))
    {}

    KeyValue Next(bool first) override { return first ? KeyValue(key, T("generated")) : KeyValue{}; }

private:
    Tuple key;
};

MetaStoreHashParams FreshHashParams()
{
    MetaStoreHashParams params;
    params.startWithEmptyMetadata = true;
    params.corruptionCallback = [](KeyStoreCorruptionError, const std::string& message) {
        ADD_FAILURE() << "checksum: " << message;
    };
    return params;
}

class FirstRecordReadTest : public ::testing::TestWithParam<std::tuple<bool, Top>>
{
protected:
    FirstRecordReadTest()
        : chain(std::get<0>(GetParam()), [] {
            std::vector<std::shared_ptr<MetaStoreStage>> stages;
            switch (std::get<1>(GetParam()))
            {
            case Top::Adapter:
                break;
            case Top::Index:
                stages.push_back(std::make_shared<MetaStoreIndex>(Logger("MetaStore")));
                break;
            case Top::Version:
                stages.push_back(std::make_shared<MetaStoreVersion>(Logger("MetaStore"), 7, 0));
                break;
            case Top::ClientReaders:
                stages.push_back(
                    std::make_shared<MetaStoreHash>(Logger("MetaStore"), FreshHashParams()));
                stages.push_back(std::make_shared<MetaStoreIndex>(Logger("MetaStore")));
                stages.push_back(std::make_shared<MetaStoreView>(Logger("MetaStore")));
                stages.push_back(std::make_shared<MetaStoreVersion>(Logger("MetaStore"), 7, 0));
                break;
            }
            return stages;
        })
    {}

    // Writes stored bytes under a user key, past every stage.
    void StoreRaw(const std::string& key, const MemRange& value)
    {
        const BoxedKey boxed(KeySpaces::App, T(key));
        chain.GetKeyStore()->Put(boxed.GetBoxedKey().GetMemRange(), value);
    }

    StageChain chain;
};

TEST_P(FirstRecordReadTest, AnswersAsTheIteratorsFirstRecord)
{
    if (std::get<1>(GetParam()) == Top::ClientReaders)
    {
        chain.Store().RegisterView(TupleRange(T("view/a"), T("view/z")),
                                   [](TupleKeyStore*, const TupleRange& range) {
                                       return std::make_unique<OneRecordView>(Tuple(range.begin));
                                   });
    }
    chain.Commit({{"rec/a", "va"}, {"rec/b", "vb"}, {"rec/c", "vc"}, {"rec/e", "ve"}});
    chain.Commit({}, {"rec/b"});
    chain.Commit({{"rec/c", "vc2"}});
    // A value that is no boxed value.
    const std::string broken = "\x01\x02\x03";
    StoreRaw("bad/value", MemRange(broken.data(), broken.size()));
    // Entries of a batch not committed are seen by neither read.
    const auto pending = chain.Store().CreateWriteBatch();
    pending->Put(T("rec/d"), T("vd"));
    pending->Delete(T("rec/e"));

    const Tuple none;
    const struct
    {
        Tuple begin;
        Tuple end;
    } ranges[] = {
        {T("rec/a"), T("rec/a")},
        {T("rec"), T("rec/z")},
        {T("rec/b"), T("rec/b")},
        {T("rec/b"), T("rec/c")},
        {T("rec/c"), T("rec/c")},
        {T("rec/d"), T("rec/d")},
        {T("rec/d"), T("rec/e")},
        {T("rec/f"), T("rec/z")},
        {T("rec/c"), T("rec/a")},
        {T("bad/value"), T("bad/value")},
        {T("view/b"), T("view/c")},
        {T("view/a"), T("rec/z")},
        {none, none},
        {none, T("rec/z")},
        {T("rec/e"), none},
        {MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max())},
    };
    for (const auto& range : ranges)
    {
        SCOPED_TRACE(Text(range.begin) + " .. " + Text(range.end));
        const TupleRange tupleRange(range.begin, range.end);
        const std::uint64_t before = chain.GetKeyStore()->GetKeyStoreStats().getIterators;
        const Found walked = ThroughIterator(chain.Store(), tupleRange);
        const std::uint64_t middle = chain.GetKeyStore()->GetKeyStoreStats().getIterators;
        EXPECT_EQ(Visited(chain.Store(), tupleRange), walked);
        EXPECT_EQ(chain.GetKeyStore()->GetKeyStoreStats().getIterators - middle, middle - before);
        const std::uint64_t copying = chain.GetKeyStore()->GetKeyStoreStats().getIterators;
        EXPECT_EQ(CopiedOut(chain.Store(), KeyRangeQuery::FromRange(tupleRange)), walked);
        EXPECT_EQ(chain.GetKeyStore()->GetKeyStoreStats().getIterators - copying, middle - before);
    }
    // A query whose first record is not its range's first keeps the iterator's answer.
    for (const auto& change : std::initializer_list<std::function<void(KeyRangeQuery&)>>{
             [](KeyRangeQuery& query) { query.resumeKey = T("rec/c"); },
             [](KeyRangeQuery& query) { query.maxKeys = 0; },
             [](KeyRangeQuery& query) { query.maxSize = 0; },
         })
    {
        KeyRangeQuery query(TupleRange(T("rec"), T("rec/z")));
        change(query);
        EXPECT_EQ(CopiedOut(chain.Store(), query), ThroughIterator(chain.Store(), query));
    }
    // Reading changed nothing: the pending batch still commits what it holds.
    chain.Store().Commit(pending);
    const TupleRange d(T("rec/d"), T("rec/d"));
    EXPECT_EQ(Visited(chain.Store(), d), ThroughIterator(chain.Store(), d));
    EXPECT_TRUE(Visited(chain.Store(), d).record.has_value());
}

TEST_P(FirstRecordReadTest, AReadBeforeTheStoreOpensIsRefused)
{
    MetaStore closed(ClientMetaStoreParams(chain.GetKeyStore(), 0, nullptr));
    int calls = 0;
    EXPECT_THROW(closed.VisitFirst(TupleRange(T("rec/a"), T("rec/a")),
                                   [&](const ConstTuple&, const ConstTuple&) { ++calls; }),
                 ExceptionWrapper<InvalidStateException>);
    EXPECT_EQ(calls, 0);
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<bool, Top>>& info)
{
    const char* const tops[] = {"Adapter", "Index", "Version", "ClientReaders"};
    return std::string(std::get<0>(info.param) ? "Lmdb" : "Memory") +
           tops[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Stores, FirstRecordReadTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(Top::Adapter,
                                                                                 Top::Index,
                                                                                 Top::Version,
                                                                                 Top::ClientReaders)),
                         CaseName);

} // namespace

} // namespace FirstRecordReadTestLocal
