// An external query followed by another call: the follow-up runs on the answering thread after the
// first call ran and before the caller's future is ready, for a success and for a failure, and a
// call through an empty reference runs it at once with the failure.

#include "Actors/ActorStoppedException.h"
#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ExternalQueryFollowedByTestsLocal {

class Journal
{
public:
    virtual ~Journal() = default;
    // Notes the entry; a negative one is refused.
    virtual void Note(int entry) = 0;
};

class JournalActor : public CallableActor<Journal>
{
public:
    explicit JournalActor(std::vector<int>& entries, std::mutex& mutex)
        : entries(entries)
        , mutex(mutex)
    {}

    void Note(int entry) override
    {
        {
            std::lock_guard lock(mutex);
            entries.push_back(entry);
        }
        if (entry < 0)
        {
            THROW_EXCEPTION(InvalidArgumentException("negative"));
        }
    }

private:
    std::vector<int>& entries;
    std::mutex& mutex;
};

} // namespace ExternalQueryFollowedByTestsLocal

using namespace ExternalQueryFollowedByTestsLocal;

TEST(ExternalQueryFollowedByTest, TheFollowUpLeavesFromTheAnsweringThreadBeforeTheAnswerIsSeen)
{
    std::vector<int> entries;
    std::mutex mutex;
    ActorSystem system(std::make_unique<ClientDispatcher>(2));
    const ActorRef journal = system.CreateActorOf(system.GetDefaultDispatcher(), "Journal", [&] {
        return std::make_unique<JournalActor>(entries, mutex);
    });
    struct Case
    {
        int first;
        bool fails;
    };
    for (const Case& row : {Case{1, false}, Case{-1, true}})
    {
        SCOPED_TRACE(row.first);
        {
            std::lock_guard lock(mutex);
            entries.clear();
        }
        std::optional<std::future<void>> followUp;
        std::vector<int> seenByNext;
        std::thread::id nextThread;
        std::future<void> answer = ExternalQueryFollowedBy::SendCall(
            0, journal,
            [&] {
                nextThread = std::this_thread::get_id();
                {
                    std::lock_guard lock(mutex);
                    seenByNext = entries;
                }
                // Late on purpose: a future made ready before this ran would be seen without it.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                followUp.emplace(ExternalQuery<>::SendCall(0, journal, &Journal::Note, 2));
            },
            &Journal::Note, row.first);
        if (row.fails)
        {
            EXPECT_THROW(answer.get(), InvalidArgumentException);
        }
        else
        {
            EXPECT_NO_THROW(answer.get());
        }
        // Written before the answer was made ready, so seen here without a lock.
        ASSERT_TRUE(followUp.has_value()) << "the answer was seen before the follow-up left";
        EXPECT_NE(nextThread, std::this_thread::get_id());
        EXPECT_EQ(seenByNext, std::vector<int>{row.first}) << "the follow-up ran before its call";
        EXPECT_NO_THROW(followUp->get());
        std::lock_guard lock(mutex);
        EXPECT_EQ(entries, (std::vector<int>{row.first, 2}));
    }
}

TEST(ExternalQueryFollowedByTest, AnEmptyReferenceRunsTheFollowUpAtOnceWithTheFailure)
{
    bool ran = false;
    std::future<void> answer = ExternalQueryFollowedBy::SendCall(
        0, ActorRef(), [&] { ran = true; }, &Journal::Note, 1);
    EXPECT_TRUE(ran);
    EXPECT_THROW(answer.get(), ActorStoppedException);
}
