#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "MetaStore/Common/StageProcControl.h"
#include "MetaStore/Common/StageStoredProc.h"
#include "MetaStore/MetaStore/MetaStoreProcHost.h"
#include "MetaStore/MetaStore/MetaStoreProcedure.h"
#include "ProcedureTestSupport.h"
#include "StageChainTestSupport.h"

#include <gtest/gtest.h>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ProcedureChainTestLocal {

using StageChainTest::Contents;
using StageChainTest::T;

namespace {

// The procedures' view of the store: its own read path and batches.
class StoreView : public TupleKeyStoreWrapper
{
public:
    explicit StoreView(MetaStore& store)
        : store(store)
    {}

    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        return store.CreateWriteBatch();
    }
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override { store.Commit(std::move(batch)); }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override
    {
        return store.GetIterator(query);
    }
    void Flush() override { store.Flush(); }
    TupleKeyStore* GetWrappedStore() const override { return &store; }

private:
    MetaStore& store;
};

// No nested calls in these procedures.
class NoNestedCalls : public MetaStoreStoredProc, public RemoteMetaStoreStoredProc
{
public:
    MetaStoreProcResult InvokeProc(const ProcParams&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    RemoteMetaStoreProcResult InvokeRemoteProc(const ProcParams&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
};

// A store of the adapter and the procedure stage, with a directory "dir" of five entries, one
// entry deleted by the hub at (0, 20), and a procedure "ListDir" that lists the directory from
// the resume key in its first argument, within the call's limits, and answers the continuation
// key and whether its time was up.
class ProcedureChainTest : public ::testing::Test
{
protected:
    ProcedureChainTest()
        : chain(false, [this] {
            procedureStage = std::make_shared<MetaStoreProcedure>(Logger("MetaStore"), clock);
            return std::vector<std::shared_ptr<MetaStoreStage>>{procedureStage};
        })
    {
        chain.Commit(
            {{"dir/a", "1"}, {"dir/b", "2"}, {"dir/c", "3"}, {"dir/e", "5"}, {"other/x", "9"}});
        // A tombstone as the synchroniser leaves it.
        BoxedValue tombstone = BoxedValue::FromValue(T("4"));
        tombstone.SetSTime(Version(0, 20));
        tombstone.SetState(ConstBoxedValue::DeletedState);
        const BoxedKey deleted(KeySpaces::App, T("dir/d"));
        chain.GetKeyStore()->Put(deleted.GetBoxedKey().GetMemRange(),
                                 tombstone.GetBoxedValue().GetMemRange());

        Store().InvokeStageMethod(
            &StageProcControl::RegisterProcedure, std::string("ListDir"),
            StageProcDefinition([this](StageProcContext* context, const ProcParams& params) {
                ListDir(context, params);
            }));
    }

    MetaStore& Store() { return chain.Store(); }

    void ListDir(StageProcContext* context, const ProcParams& params)
    {
        MetaStoreProcHost host(context, std::make_unique<StoreView>(Store()), &nested, &nested,
                               params.fetchVersion.value_or(Version(0, Version::MaxCounter())));
        const TupleRange range(params.args.IsEmpty() ? T("dir") : Tuple(params.args),
                               T("dir") + TupleElement::Max());
        auto records = host.GetIterator(KeyRangeQuery(range));
        const auto [truncated, continuation] =
            host.AddResult(range, params.args, records.get(), true, false);
        host.SetResult(continuation);
        host.SetStatus(MakeTuple(std::uint8_t(host.IsTimeExceeded() ? 1 : 0)));
    }

    // One call; the listed keys, the continuation and the time flag.
    struct Listing
    {
        std::vector<std::string> keys;
        std::string continuation;
        bool timeUp = false;
    };
    Listing List(const Tuple& resumeKey, std::uint64_t maxKeys,
                 std::optional<Version> fetchVersion = std::nullopt)
    {
        ProcParams params("ListDir", resumeKey, Tuple(), ProcParams::Unlimited, maxKeys,
                          fetchVersion);
        StageProcResult result =
            Store().InvokeStageMethod(&StageStoredProc::InvokeProc, params, ProcOrigin::Local);
        Listing listing;
        for (const StageKeyRangeData& range : result.data)
        {
            for (StageIterator* data = range.GetData(); data->IsValid(); data->MoveNext())
            {
                listing.keys.push_back(StageChainTest::Text(data->GetKey().GetKey()));
            }
        }
        listing.continuation = StageChainTest::Text(result.result);
        listing.timeUp = result.status.Get(0).ScalarAsUint64() != 0;
        return listing;
    }

    std::shared_ptr<ProcedureTest::ManualClock> clock =
        std::make_shared<ProcedureTest::ManualClock>();
    std::shared_ptr<MetaStoreProcedure> procedureStage;
    StageChainTest::StageChain chain;
    NoNestedCalls nested;
};

TEST_F(ProcedureChainTest, ListingResumesAtItsContinuationUntilTheDirectoryIsDone)
{
    const Listing first = List(Tuple(), 2);
    EXPECT_EQ(first.keys, (std::vector<std::string>{"dir/a", "dir/b"}));
    EXPECT_EQ(first.continuation, "dir/b");

    const Listing second = List(T(first.continuation), 3);
    EXPECT_EQ(second.keys, (std::vector<std::string>{"dir/b", "dir/c", "dir/e"}));
    EXPECT_EQ(second.continuation, "");
    EXPECT_FALSE(second.timeUp);
}

TEST_F(ProcedureChainTest, DeletionsGoBackOnlyToCallersThatHaveNotSeenThem)
{
    EXPECT_EQ(List(Tuple(), ProcParams::Unlimited, Version(0, 19)).keys,
              (std::vector<std::string>{"dir/a", "dir/b", "dir/c", "dir/d", "dir/e"}));
    EXPECT_EQ(List(Tuple(), ProcParams::Unlimited, Version(0, 20)).keys,
              (std::vector<std::string>{"dir/a", "dir/b", "dir/c", "dir/e"}));
    EXPECT_EQ(List(Tuple(), ProcParams::Unlimited).keys,
              (std::vector<std::string>{"dir/a", "dir/b", "dir/c", "dir/e"}));
}

TEST_F(ProcedureChainTest, TheStoreSettingsNotificationSetsTheTimeBudget)
{
    clock->Advance(std::chrono::hours(1));
    EXPECT_FALSE(List(Tuple(), 10).timeUp);

    Store().OnSettingsChanged(
        {Config::Setting("MetaStore.ServerMaxProcessingTime", std::uint32_t(0))});
    EXPECT_TRUE(List(Tuple(), 10).timeUp);
    EXPECT_EQ(procedureStage->GetMaxProcessingTime(), 0);
}

TEST_F(ProcedureChainTest, UnknownProcedureChangesNothing)
{
    const Contents before = chain.ReadAll();
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] {
                  Store().InvokeStageMethod(&StageStoredProc::InvokeProc,
                                            ProcParams("ListFiles", Tuple(), Tuple()),
                                            ProcOrigin::Local);
              }),
              "Stored procedure does not exist");
    EXPECT_EQ(chain.ReadAll(), before);
    EXPECT_EQ(List(Tuple(), 10).keys.size(), 4u);
}

} // namespace

} // namespace ProcedureChainTestLocal
