#include "Common/ThrownMessage.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/MetaStoreCommon.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"
#include "MetaStore/MetaStore/MetaStoreProcHost.h"
#include "MetaStore/MetaStore/MetaStoreProcedure.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ProcedureEntryTestLocal {

namespace {

Tuple T(const std::string& text)
{
    return MakeTuple(text);
}

std::string Keys(TupleBidirectionalIterator& records)
{
    std::string text;
    for (records.MoveFirst(); records.IsValid(); records.MoveNext())
    {
        text += records.GetKey().ToString() + "=" + records.GetValue().ToString() + ";";
    }
    return text;
}

// Answers every record of the range [first argument, second argument] as one range result.
void ListRange(MetaStoreProcContext* context, const ProcParams& params)
{
    const TupleRange range(params.args, params.extraArgs);
    const auto records = context->GetIterator(KeyRangeQuery(range));
    context->AddResult(range, params.args, records.get(), true, false);
    context->SetStatus(T("ok"));
    context->SetResult(T("listed"));
}

class ProcedureEntryTest : public ::testing::Test
{
protected:
    ProcedureEntryTest()
        : keyStore(std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()))
        , store(ClientMetaStoreParams(keyStore, 0, nullptr))
    {
        store.AddStage(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
        store.AddStage(std::make_shared<MetaStoreProcedure>(Logger("MetaStore")));
        store.LinkStages();
        store.Open();
        auto batch = store.CreateWriteBatch();
        batch->Put(T("a"), T("1"));
        batch->Put(T("b"), T("2"));
        batch->Put(T("c"), T("3"));
        store.Commit(batch);
    }

    std::shared_ptr<MemKeyStore> keyStore;
    MetaStore store;
};

TEST_F(ProcedureEntryTest, AProcedureReadsThroughTheStoreAndItsAnswerIsAnIndependentCopy)
{
    store.RegisterProcedure("List", ListRange);
    MetaStoreProcResult result = store.InvokeProc(ProcParams("List", T("a"), T("b")));
    EXPECT_EQ(result.status.Compare(T("ok")), 0);
    EXPECT_EQ(result.result.Compare(T("listed")), 0);
    ASSERT_EQ(result.data.size(), 1u);
    EXPECT_EQ(result.data[0].range.begin.Compare(T("a")), 0);
    EXPECT_EQ(result.data[0].range.end.Compare(T("b")), 0);

    // The records stay readable after a later commit removed them from the store.
    auto batch = store.CreateWriteBatch();
    batch->Delete(T("a"));
    store.Commit(batch);
    const std::string expected = T("a").ToString() + "=" + T("1").ToString() + ";" +
                                 T("b").ToString() + "=" + T("2").ToString() + ";";
    EXPECT_EQ(Keys(*result.data[0].data), expected);
    // Both directions work on the copy.
    result.data[0].data->MoveLast();
    EXPECT_EQ(result.data[0].data->GetKey().Compare(T("b")), 0);
}

TEST_F(ProcedureEntryTest, ProceduresWriteAndCallFurtherProceduresThroughTheSameStore)
{
    store.RegisterProcedure("List", ListRange);
    std::string inner;
    MetaStoreProcDefinition outer = [&](MetaStoreProcContext* context, const ProcParams&) {
        EXPECT_EQ(context->GetStore(), &store);
        auto batch = context->CreateWriteBatch();
        batch->Put(T("d"), T("4"));
        context->Commit(batch);
        MetaStoreProcResult nested = context->InvokeProc(ProcParams("List", T("c"), T("d")));
        inner = Keys(*nested.data.at(0).data);
        context->SetResult(T("outer"));
    };
    store.RegisterProcedure("Outer", std::move(outer));

    EXPECT_EQ(store.InvokeProc(ProcParams("Outer", {}, {})).result.Compare(T("outer")), 0);
    EXPECT_EQ(inner, T("c").ToString() + "=" + T("3").ToString() + ";" + T("d").ToString() + "=" +
                         T("4").ToString() + ";");
    const auto written = store.GetIterator(KeyRangeQuery(TupleRange(T("d"), T("d"))));
    ASSERT_TRUE(written->IsValid());
    EXPECT_EQ(written->GetValue().Compare(T("4")), 0);
}

TEST_F(ProcedureEntryTest, TheHostCarriesTheFetchVersionOrTheMaximumOfNodeZero)
{
    std::vector<Version> seen;
    store.RegisterProcedure("Version", [&](MetaStoreProcContext* context, const ProcParams&) {
        seen.push_back(dynamic_cast<MetaStoreProcHost&>(*context).GetFetchVersion());
    });
    store.InvokeProc(ProcParams("Version", {}, {}));
    store.InvokeProc(ProcParams("Version", {}, {}, ProcParams::Unlimited, ProcParams::Unlimited,
                                Version(5, 10)));
    EXPECT_EQ(seen, (std::vector<Version>{Version::MaxOfNode(NodeId(0)), Version(5, 10)}));
}

// A procedure's single-record read finds what its iterator shows first, whatever the query asks
// (a resume key, a limit or a snapshot keep the read off the live road).
TEST_F(ProcedureEntryTest, AFirstRecordReadFindsWhatTheIteratorShowsFirst)
{
    auto batch = store.CreateWriteBatch();
    batch->Delete(T("b"));
    store.Commit(batch);
    struct Case
    {
        const char* name;
        KeyRangeQuery query;
    };
    std::vector<Case> cases;
    const auto add = [&cases](const char* name, const std::string& begin, const std::string& end,
                              const std::function<void(KeyRangeQuery&)>& change) {
        KeyRangeQuery query(TupleRange(T(begin), T(end)));
        change(query);
        cases.push_back({name, std::move(query)});
    };
    const auto none = [](KeyRangeQuery&) {};
    add("one key", "a", "a", none);
    add("a deleted key", "b", "b", none);
    add("from a deleted key", "b", "z", none);
    add("an empty range", "d", "z", none);
    add("an end before the begin", "c", "a", none);
    add("a resume key", "a", "z", [](KeyRangeQuery& query) { query.resumeKey = T("c"); });
    add("no key at all", "a", "z", [](KeyRangeQuery& query) { query.maxKeys = 0; });
    add("no byte at all", "a", "z", [](KeyRangeQuery& query) { query.maxSize = 0; });
    add("a snapshot", "a", "z", [](KeyRangeQuery& query) { query.snapshotId = 3; });
    add("in place", "a", "z", [](KeyRangeQuery& query) { query.flags = KeyRangeQuery::InPlace; });

    const auto text = [](const ConstTuple& key, const ConstTuple& value) {
        return key.ToString() + "=" + value.ToString();
    };
    std::map<std::string, std::string> found;
    store.RegisterProcedure("First", [&](MetaStoreProcContext* context, const ProcParams&) {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            std::string walked = "none";
            std::string threw;
            try
            {
                const auto records = context->GetIterator(c.query);
                if (records->IsValid())
                {
                    walked = text(records->GetKey(), records->GetValue());
                }
            }
            catch (const std::exception& error)
            {
                threw = error.what();
            }
            std::string visited = "none";
            int visits = 0;
            try
            {
                const bool found =
                    context->VisitFirst(c.query, [&](const ConstTuple& key, const ConstTuple& value) {
                        ++visits;
                        visited = text(key, value);
                    });
                EXPECT_EQ(found, visits == 1);
                EXPECT_EQ(threw, "");
            }
            catch (const std::exception& error)
            {
                EXPECT_EQ(error.what(), threw);
            }
            EXPECT_LE(visits, 1);
            EXPECT_EQ(visited, walked);
            found[c.name] = visited;
        }
    });
    store.InvokeProc(ProcParams("First", {}, {}));
    // The live road and the iterator agree above; these show that the cases read what they mean.
    EXPECT_EQ(found.at("one key"), text(T("a"), T("1")));
    EXPECT_EQ(found.at("from a deleted key"), text(T("c"), T("3")));
    EXPECT_EQ(found.at("an empty range"), "none");
}

TEST_F(ProcedureEntryTest, ErrorsOfTheStageAndOfTheProcedureReachTheCaller)
{
    EXPECT_EQ(ThrownMessage<NotImplementedException>(
                  [&] { store.InvokeProc(ProcParams("Missing", {}, {})); }),
              "Stored procedure does not exist");

    int firstCalls = 0;
    const MetaStoreProcDefinition once = [&](MetaStoreProcContext*, const ProcParams&) {
        ++firstCalls;
    };
    store.RegisterProcedure("Once", once);
    EXPECT_EQ(ThrownMessage<InternalErrorException>([&] {
                  store.RegisterProcedure("Once", [](MetaStoreProcContext*, const ProcParams&) {});
              }),
              "A procedure with this name is already registered.");
    store.InvokeProc(ProcParams("Once", {}, {}));
    EXPECT_EQ(firstCalls, 1);

    store.RegisterProcedure("Throws", [](MetaStoreProcContext*, const ProcParams&) {
        THROW_EXCEPTION(InvalidStateException("procedure failed"));
    });
    EXPECT_EQ(ThrownMessage<InvalidStateException>(
                  [&] { store.InvokeProc(ProcParams("Throws", {}, {})); }),
              "procedure failed");

    store.RegisterProcedure("Empty", MetaStoreProcDefinition());
    EXPECT_THROW(store.InvokeProc(ProcParams("Empty", {}, {})), std::bad_function_call);
}

TEST(ProcedureEntryWithoutStagesTest, ProcedureCallsNeedAStageThatRunsThem)
{
    auto keyStore = std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
    MetaStore store(ClientMetaStoreParams(keyStore, 0, nullptr));
    store.AddStage(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
    store.LinkStages();
    store.Open();
    const std::string message = "This operation is not implemented.";
    EXPECT_EQ(
        ThrownMessage<NotImplementedException>([&] { store.RegisterProcedure("List", ListRange); }),
        message);
    EXPECT_EQ(ThrownMessage<NotImplementedException>(
                  [&] { store.InvokeProc(ProcParams("List", {}, {})); }),
              message);
    EXPECT_EQ(ThrownMessage<NotImplementedException>(
                  [&] { store.InvokeRemoteProc(ProcParams("List", {}, {})); }),
              message);
}

TEST(ToMetaStoreProcResultTest, RangesWithoutRecordsBecomeEmptyIterators)
{
    StageProcResult stageResult;
    stageResult.status.Assign(T("s"));
    stageResult.storeTime.start = Version(1, 2);
    stageResult.data.emplace_back(BoxedRange::FromTuples(T("a"), T("b")), nullptr, Tuple());
    const MetaStoreProcResult result = MetaStoreCommon::ToMetaStoreProcResult(stageResult);
    EXPECT_EQ(result.status.Compare(T("s")), 0);
    EXPECT_EQ(result.storeTime.start, Version(1, 2));
    ASSERT_EQ(result.data.size(), 1u);
    EXPECT_FALSE(result.data[0].data->IsValid());
    EXPECT_TRUE(result.data[0].cursor.IsEmpty());
}

} // namespace

} // namespace ProcedureEntryTestLocal
