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

// A live (or deletion) record's raw key: the kind, the user key as a sub-tuple, its version and
// creationTime.
std::string RecordKey(const Tuple& userKey, std::uint8_t kind = 1)
{
    const Tuple key = MakeTuple(kind, ConstTuple(userKey.GetMemRange()), Version(NodeId(3u), 7),
                                Version(NodeId(3u), 5));
    return std::string(key.GetData(), key.GetSize());
}

TEST_F(FileIdHintTest, TheIdAfterTheLastKeyOfTheRange)
{
    store->lastInRange.emplace(RecordKey(MakeTuple(FileId(NodeId(3u), 41), std::string("name"))),
                               "value");
    EXPECT_EQ(Hint(), FileId(NodeId(3u), 41 + 1));
    EXPECT_EQ(log->CallsAt(), (std::vector<std::string>{"MetaStore.GetLastRecordInRange(1)@5",
                                                        "MetaStore.GetLastRecordInRange(2)@5"}));
}

// The newest file of the node was deleted: only its deletion record holds its id, which the
// generator must not hand out again. A deletion record below the last live one changes nothing.
TEST_F(FileIdHintTest, ADeletedFilesIdIsNotHandedOutAgain)
{
    const struct
    {
        std::optional<std::uint64_t> live;
        std::optional<std::uint64_t> deleted;
        std::optional<std::uint64_t> next;
    } cases[] = {
        {41, 57, 58},
        {41, 12, 42},
        {std::nullopt, 9, 10},
        {41, std::nullopt, 42},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& item : cases)
    {
        store->lastInRangeOfKind.clear();
        const auto answer = [](std::optional<std::uint64_t> counter, std::uint8_t kind) {
            return counter ? std::make_pair(RecordKey(MakeTuple(FileId(NodeId(3u), *counter),
                                                                std::string("name")),
                                                      kind),
                                            std::string(kind == 1 ? "value" : ""))
                           : std::make_pair(std::string(), std::string());
        };
        store->lastInRangeOfKind.emplace(1, answer(item.live, 1));
        store->lastInRangeOfKind.emplace(2, answer(item.deleted, 2));
        const std::optional<FileId> hint = Hint();
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(hint, item.next ? std::optional(FileId(NodeId(3u), *item.next)) : std::nullopt);
    }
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
    EXPECT_EQ(log->entries.size(), 3u);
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
