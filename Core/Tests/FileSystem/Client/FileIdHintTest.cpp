#include "FileSystem/Client/FileIdHint.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/Tuple.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/RecordingMetaStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace FileIdHintTestLocal {

class FileIdHintTest : public ::testing::Test
{
protected:
    FileIdHintTest()
        : log(std::make_shared<CallLog>())
    {
        keyStore = system.CreateActorOf(system.GetDefaultDispatcher(), "KeyStore", [this] {
            auto actor = std::make_unique<RecordingMetaStore>(log);
            store = actor.get();
            return actor;
        });
        user = system.CreateActorOf(system.GetDefaultDispatcher(), "User",
                                    [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
    }

    ~FileIdHintTest() override
    {
        system.StopActor(user, 10);
        system.StopActor(keyStore, 10);
    }

    // The hint as the user actor gets it while serving a call at priority 5; what the call threw
    // goes to `error`.
    std::optional<FileId> Hint()
    {
        std::optional<FileId> hint;
        error = nullptr;
        user->Tell(std::make_unique<ScriptMessage>([&](ResumableActor& self) {
                       self.SetCurrentPriority(5);
                       try
                       {
                           hint = AwaitFileIdHint(keyStore, nodeIds);
                       }
                       catch (...)
                       {
                           error = std::current_exception();
                       }
                   }),
                   nullptr);
        system.RunUntilIdle();
        return hint;
    }

    const TupleRange nodeIds{MakeTuple(FileId(NodeId(3u), 0)),
                             MakeTuple(FileId(NodeId(3u), (std::uint64_t{1} << 48) - 1))};
    std::shared_ptr<CallLog> log;
    TestActorSystem system;
    ActorRef keyStore;
    ActorRef user;
    RecordingMetaStore* store = nullptr;
    std::exception_ptr error;
};

// A live record's raw key: the kind, the user key as a sub-tuple, its version and creationTime.
std::string RecordKey(const Tuple& userKey)
{
    const Tuple key = MakeTuple(std::uint8_t{1}, ConstTuple(userKey.GetMemRange()),
                                Version(NodeId(3u), 7), Version(NodeId(3u), 5));
    return std::string(key.GetData(), key.GetSize());
}

TEST_F(FileIdHintTest, TheIdAfterTheLastKeyOfTheRange)
{
    store->lastInRange.emplace(RecordKey(MakeTuple(FileId(NodeId(3u), 41), std::string("name"))),
                               "value");
    EXPECT_EQ(Hint(), FileId(NodeId(3u), 42));
    EXPECT_EQ(log->CallsAt(), std::vector<std::string>{"MetaStore.GetLastRecordInRange(1)@5"});
}

TEST_F(FileIdHintTest, NoKeyAndAStoreThatDoesNotServeTheQuestionGiveNoHint)
{
    store->lastInRange.emplace("", "");
    EXPECT_EQ(Hint(), std::nullopt);
    EXPECT_EQ(error, nullptr);

    // Answered NotImplementedException, as a store without the interface answers.
    store->lastInRange.reset();
    EXPECT_EQ(Hint(), std::nullopt);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(log->entries.size(), 2u);
}

TEST_F(FileIdHintTest, OtherErrorsReachTheCaller)
{
    log->failing.insert("MetaStore.GetLastRecordInRange(1)");
    EXPECT_EQ(Hint(), std::nullopt);
    ASSERT_NE(error, nullptr);
    EXPECT_THROW(std::rethrow_exception(error), InvalidStateException);

    // A record whose element 1 is no user key, or whose user key does not begin with an id, is
    // refused, not read as one.
    log->failing.clear();
    const Tuple bare = MakeTuple(std::uint8_t{1}, FileId(NodeId(3u), 41));
    for (const std::string& key : {std::string(bare.GetData(), bare.GetSize()),
                                   RecordKey(MakeTuple(std::string("not an id")))})
    {
        store->lastInRange.emplace(key, "");
        EXPECT_EQ(Hint(), std::nullopt);
        ASSERT_NE(error, nullptr);
        EXPECT_THROW(std::rethrow_exception(error), KeyValueParseException);
    }
}

} // namespace FileIdHintTestLocal
