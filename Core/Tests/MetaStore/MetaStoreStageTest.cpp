/*
 * Checks how linked MetaStoreStage objects pass Open and Stop along a chain and how a stage finds
 * an interface among the stages below it. The recording stages append to one shared log, so the
 * order of its entries is the order in which the phases ran. The links are set by hand, with both
 * neighbours told of each other, before any phase is called.
 */
#include "MetaStore/Common/MetaStoreStage.h"

#include "Common/LogCapture.h"
#include "MetaStore/Common/MetaStoreUpdater.h"

#include <Poco/Logger.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class RecordingStage : public MetaStoreStage
{
public:
    RecordingStage(const std::string& name, std::vector<std::string>& log)
        : MetaStoreStage(Logger("MetaStore"), name, 0)
        , name(name)
        , log(log)
    {}

    void Open() override
    {
        // Logged before the base call, because the base call passes the phase on to the next
        // stage; logging after it would put Bottom first.
        log.push_back(name + ".Open");
        MetaStoreStage::Open();
    }
    void Stop() override
    {
        log.push_back(name + ".Stop");
        MetaStoreStage::Stop();
    }

    std::string name;
    std::vector<std::string>& log;
};

class UpdatingStage : public RecordingStage, public MetaStoreUpdater
{
public:
    using RecordingStage::RecordingStage;
    void PrepareUpdates(const std::vector<MetaStoreUpdates*>&) override {}
    void CommitUpdates(const std::vector<MetaStoreUpdates*>&) override {}
    void Flush() override {}
};

TEST(MetaStoreStageTest, ChainPassesPhasesDownAndFindsLowerInterfaces)
{
    std::vector<std::string> log;
    RecordingStage top("Top", log);
    UpdatingStage middle("Middle", log);
    UpdatingStage bottom("Bottom", log);
    top.Link(nullptr, nullptr, &middle, nullptr);
    middle.Link(nullptr, &top, &bottom, nullptr);
    bottom.Link(nullptr, &middle, nullptr, nullptr);

    top.Open();
    top.Stop();
    EXPECT_EQ(log, (std::vector<std::string>{"Top.Open", "Middle.Open", "Bottom.Open", "Top.Stop",
                                             "Middle.Stop", "Bottom.Stop"}));

    EXPECT_EQ(top.GetTopStage(), &top);
    EXPECT_EQ(bottom.GetTopStage(), &top);
    EXPECT_EQ(top.FindLowerStage<MetaStoreUpdater>(), static_cast<MetaStoreUpdater*>(&middle));
    // Middle implements the interface itself and still gets bottom, as the search starts below the
    // asking stage.
    EXPECT_EQ(middle.FindLowerStage<MetaStoreUpdater>(), static_cast<MetaStoreUpdater*>(&bottom));
    EXPECT_EQ(bottom.FindLowerStage<MetaStoreUpdater>(), nullptr);
    EXPECT_EQ(MetaStoreStage::FindStage<MetaStoreUpdater>(&top),
              static_cast<MetaStoreUpdater*>(&middle));

    // Once unlinked, bottom counts as its own top stage, and its Stop reaches no other stage.
    bottom.Unlink();
    EXPECT_EQ(bottom.GetNextStage(), nullptr);
    EXPECT_EQ(bottom.GetTopStage(), &bottom);
    log.clear();
    bottom.Stop();
    EXPECT_EQ(log, std::vector<std::string>{"Bottom.Stop"});
}

TEST(MetaStoreStageTest, LoggerIsNamedAfterTheStore)
{
    std::vector<std::string> log;
    const RecordingStage stage("Hash", log);
    EXPECT_EQ(stage.GetPocoLogger().name(), "MetaStore.Hash");
}

} // namespace
