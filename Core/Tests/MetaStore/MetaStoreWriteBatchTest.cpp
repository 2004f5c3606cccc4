#include "MetaStore/MetaStore/MetaStoreWriteBatch.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

TEST(MetaStoreWriteBatchTest, BatchBecomesOneAppUpdateSet)
{
    const std::shared_ptr<TupleWriteBatch> batch = std::make_shared<MetaStoreWriteBatch>();
    batch->Put(MakeTuple("b"), MakeTuple("1"));
    batch->Put(MakeTuple("a"), MakeTuple("2"));
    batch->Delete(MakeTuple("c"));
    batch->Put(MakeTuple("c"), MakeTuple("3"));
    batch->Delete(MakeTuple("b"));
    EXPECT_EQ(batch->GetSize(), 3u);
    batch->AddRange(TupleRange(MakeTuple("a"), MakeTuple("m")));
    batch->DeleteRange(TupleRange(MakeTuple("n"), MakeTuple("z")));

    auto& own = static_cast<MetaStoreWriteBatch&>(*batch);
    MetaStoreUpdates taken;
    own.SwapUpdates(taken);
    RangeUpdates ranges;
    own.SwapRangeUpdates(ranges);
    EXPECT_EQ(batch->GetSize(), 0u);
    EXPECT_TRUE(own.GetRangeUpdates().empty());

    EXPECT_EQ(taken.GetOrigin(), MetaStoreUpdates::UpdateOrigin::Local);
    EXPECT_EQ(taken.ToString(),
              "{\n"
              "put: [App|1](\"a.\") -> ((\"2.\"), sTime=__not_set__, mTime=__not_set__, "
              "__not_set__) / <missing>\n"
              "delete: [App|1](\"b.\") -> ((), sTime=__not_set__, mTime=__not_set__, "
              "__not_set__) / <missing>\n"
              "put: [App|1](\"c.\") -> ((\"3.\"), sTime=__not_set__, mTime=__not_set__, "
              "__not_set__) / <missing>\n"
              "}\n");
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].kind, RangeUpdate::AddKind);
    EXPECT_EQ(ranges[0].range.ToString(), "{[App|1](\"a.\"), [App|1](\"m.\")}");
    EXPECT_EQ(ranges[1].kind, RangeUpdate::DeleteKind);
    EXPECT_EQ(ranges[1].range.begin.GetSpace(), KeySpaces::App);

    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] {
                  batch->Visit([](KeyStoreOperation, const ConstTuple&, const ConstTuple&) {});
              }),
              "This operation is not implemented.");
}

TEST(MetaStoreWriteBatchTest, RepeatedCommitIsLoggedWithoutTheValue)
{
    LogCapture capture("", LogLevel::Warning);
    MetaStoreWriteBatch batch;
    batch.Put(MakeTuple("k"), MakeTuple("wrapped-key-material"));
    batch.MarkCommitted();
    EXPECT_TRUE(batch.IsCommitted());
    EXPECT_TRUE(capture.GetRecords().empty());

    MetaStoreUpdates taken;
    batch.SwapUpdates(taken);
    batch.MarkCommitted();
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Received already committed write batch in the metastore!"));
    EXPECT_FALSE(capture.Contains(LogLevel::Warning, "First KeyValue"));

    capture.Clear();
    batch.Put(MakeTuple("late"), MakeTuple("wrapped-key-material"));
    batch.MarkCommitted();
    const auto records = capture.GetRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].text.find("First KeyValue in already committed write batch: "
                                   "[App|1](\"late.\") -> put of "),
              0u);
    for (const auto& record : records)
    {
        EXPECT_EQ(record.text.find("wrapped-key-material"), std::string::npos);
    }
}

} // namespace
