// A bounded wait for an actor's answer from outside the actor system: the answer within the
// bound, the callee's error, and an actor that never answers, named in the error and the log.

#include "Actors/ActorSystem.h"
#include "Actors/BoundedExternalQuery.h"
#include "Actors/CallableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Support/Actors/HoldingActor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace BoundedExternalQueryTestsLocal {

class Doubler
{
public:
    virtual ~Doubler() = default;
    virtual int Twice(int value) = 0;
};

class DoublerActor : public CallableActor<Doubler>
{
public:
    int Twice(int value) override
    {
        if (value < 0)
        {
            THROW_EXCEPTION(InvalidArgumentException("negative"));
        }
        return 2 * value;
    }
};

} // namespace BoundedExternalQueryTestsLocal

using namespace BoundedExternalQueryTestsLocal;

TEST(BoundedExternalQueryTest, AnswersPassAndAnActorThatNeverAnswersIsNamed)
{
    // Made before the threads that log and dropped after they stop: the logging library swaps
    // the channel without a lock.
    LogCapture capture;
    ActorSystem system(std::make_unique<ClientDispatcher>(2));
    const ActorRef doubler = system.CreateActorOf(system.GetDefaultDispatcher(), "Doubler",
                                                  [] { return std::make_unique<DoublerActor>(); });
    EXPECT_EQ(AwaitAnswerWithin(BoundaryAnswerLimit, 0, doubler, &Doubler::Twice, 21), 42);
    EXPECT_THROW(AwaitAnswerWithin(BoundaryAnswerLimit, 0, doubler, &Doubler::Twice, -1),
                 InvalidArgumentException);

    const ActorRef holder = system.CreateActorOf(system.GetDefaultDispatcher(), "Holder", [] {
        return std::make_unique<ActorsTest::HoldingActor>();
    });
    const char* expected = "The actor \"Holder\" did not answer within 20 ms";
    try
    {
        AwaitAnswerWithin(std::chrono::milliseconds(20), 0, holder, &ActorsTest::Held::Wait);
        ADD_FAILURE() << "a call nobody answers must time out";
    }
    catch (const ExceptionWrapper<TimeoutException>& error)
    {
        EXPECT_STREQ(error.GetWhat(), expected);
    }
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, expected));
    system.Stop(30);
}
