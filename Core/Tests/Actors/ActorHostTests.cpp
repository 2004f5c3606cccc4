#include "Actors/ActorHost.h"
#include "Actors/LifecycleMessages.h"
#include "Actors/PriorityMailbox.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/Profile/ProfilerRegistry.h"
#include "Support/Actors/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// Counts what the host hands it; its start and stop can be made to fail.
class ProbeActor : public Actor
{
public:
    struct Record
    {
        int starts = 0;
        int received = 0;
        int stopChildrenCalls = 0;
        bool failStart = false;
        bool failStopChildren = false;
    };

    explicit ProbeActor(Record& record)
        : m_record(record)
    {}

    void OnStart() override
    {
        ++m_record.starts;
        if (m_record.failStart)
        {
            THROW_EXCEPTION(InvalidStateException("start refused"));
        }
    }
    void OnReceive(std::unique_ptr<Message>) override { ++m_record.received; }
    void StopChildren() override
    {
        ++m_record.stopChildrenCalls;
        if (m_record.failStopChildren)
        {
            THROW_EXCEPTION(InvalidStateException("stop refused"));
        }
        Actor::StopChildren();
    }

private:
    Record& m_record;
};

class ActorHostTest : public ::testing::Test
{
protected:
    std::shared_ptr<ActorHost> MakeHost(const std::string& name = "Probe")
    {
        return std::make_shared<ActorHost>(std::make_unique<ProbeActor>(record), &dispatcher, name,
                                           ActorRefWeak());
    }

    ManualDispatcher dispatcher;
    ProbeActor::Record record;
};

enum class Event
{
    Start,
    Stop
};

// Brings a fresh host into the state named, through real transitions.
void Reach(ActorHost& host, ProbeActor::Record& record, ActorState state)
{
    switch (state)
    {
    case ActorState::Initial:
        break;
    case ActorState::Running:
        host.StartActor(std::make_unique<StartMessage>());
        break;
    case ActorState::Stopped:
        host.StartActor(std::make_unique<StartMessage>());
        host.StopActor(std::make_unique<StopMessage>());
        break;
    case ActorState::Stopping:
        // A plain host whose StopChildren fails stays STOPPING.
        host.StartActor(std::make_unique<StartMessage>());
        record.failStopChildren = true;
        host.StopActor(std::make_unique<StopMessage>());
        record.failStopChildren = false;
        break;
    default:
        FAIL() << "no path to " << ActorStateName(state);
    }
    ASSERT_EQ(host.GetState(), state);
}
} // namespace

TEST_F(ActorHostTest, StateTable)
{
    struct Case
    {
        ActorState from;
        Event event;
        ActorState to;
        int extraStarts;
        int extraStopChildren;
    };
    const std::vector<Case> cases = {
        {ActorState::Initial, Event::Start, ActorState::Running, 1, 0},
        {ActorState::Stopped, Event::Start, ActorState::Running, 1, 0},
        {ActorState::Running, Event::Start, ActorState::Running, 0, 0},
        {ActorState::Stopping, Event::Start, ActorState::Stopping, 0, 0},
        {ActorState::Running, Event::Stop, ActorState::Stopped, 0, 1},
        {ActorState::Initial, Event::Stop, ActorState::Initial, 0, 0},
        {ActorState::Stopped, Event::Stop, ActorState::Stopped, 0, 0},
        {ActorState::Stopping, Event::Stop, ActorState::Stopping, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(ActorStateName(c.from)) +
                     (c.event == Event::Start ? " + start" : " + stop"));
        record = {};
        std::shared_ptr<ActorHost> host = MakeHost();
        Reach(*host, record, c.from);
        const ProbeActor::Record before = record;
        if (c.event == Event::Start)
        {
            host->StartActor(std::make_unique<StartMessage>());
        }
        else
        {
            host->StopActor(std::make_unique<StopMessage>());
        }
        EXPECT_EQ(host->GetState(), c.to);
        EXPECT_EQ(record.starts - before.starts, c.extraStarts);
        EXPECT_EQ(record.stopChildrenCalls - before.stopChildrenCalls, c.extraStopChildren);
    }
}

TEST_F(ActorHostTest, RefusedTransitionsAndFailuresAreLogged)
{
    std::shared_ptr<ActorHost> host = MakeHost();
    {
        LogCapture capture("Probe");
        host->StartActor(std::make_unique<StartMessage>());
        host->StartActor(std::make_unique<StartMessage>());
        EXPECT_FALSE(capture.Contains(LogLevel::Warning, "can't be started"));
    }
    LogCapture capture("Probe");
    Reach(*host, record, ActorState::Stopping);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Actor Probe failed to stop: "));
    host->StartActor(std::make_unique<StartMessage>());
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Actor Probe can't be started because it's in state STOPPING"));
    host->StopActor(std::make_unique<StopMessage>());
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Actor Probe can't be stopped because it's in state STOPPING"));

    std::shared_ptr<ActorHost> failing = MakeHost("x/Failing");
    record.failStart = true;
    LogCapture failures("Failing");
    failing->StartActor(std::make_unique<StartMessage>());
    EXPECT_TRUE(failures.Contains(LogLevel::Error, "Actor x/Failing failed to start: "));
    EXPECT_TRUE(failures.Contains(LogLevel::Error, "start refused"));
}

TEST_F(ActorHostTest, FailedStartEndsStoppedAndMayBeRetried)
{
    std::shared_ptr<ActorHost> host = MakeHost();
    record.failStart = true;
    host->StartActor(std::make_unique<StartMessage>());
    EXPECT_EQ(host->GetState(), ActorState::Stopped);
    record.failStart = false;
    host->StartActor(std::make_unique<StartMessage>());
    EXPECT_EQ(host->GetState(), ActorState::Running);
    EXPECT_EQ(record.starts, 2);
}

TEST_F(ActorHostTest, OrdinaryMessagesRunOnlyWhileStartingOrRunning)
{
    std::shared_ptr<ActorHost> host = MakeHost();
    host->Invoke(std::make_unique<Message>());
    EXPECT_EQ(record.received, 0);
    host->StartActor(std::make_unique<StartMessage>());
    host->Invoke(std::make_unique<Message>());
    EXPECT_EQ(record.received, 1);
    host->StopActor(std::make_unique<StopMessage>());
    host->Invoke(std::make_unique<Message>());
    EXPECT_EQ(record.received, 1);
}

TEST_F(ActorHostTest, MessagesRouteToTheirHostOperations)
{
    std::shared_ptr<ActorHost> host = MakeHost();
    host->Tell(std::make_unique<Message>(), nullptr);      // before the start: a dead letter
    host->Tell(std::make_unique<StartMessage>(), nullptr); // priority 10 runs first
    host->Tell(std::make_unique<Message>(), nullptr);
    dispatcher.RunUntilIdle();
    EXPECT_EQ(host->GetState(), ActorState::Running);
    EXPECT_EQ(record.received, 2);
    host->Tell(std::make_unique<StopMessage>(-5), nullptr);
    dispatcher.RunUntilIdle();
    EXPECT_EQ(host->GetState(), ActorState::Stopped);
}

TEST_F(ActorHostTest, FailureInsideAMessageDoesNotEscapeInvoke)
{
    class Throwing : public Message
    {
    public:
        void Dispatch(ActorHostBase*, std::unique_ptr<Message>) override
        {
            THROW_EXCEPTION(InternalErrorException());
        }
    };
    std::shared_ptr<ActorHost> host = MakeHost();
    EXPECT_NO_THROW(host->Invoke(std::make_unique<Throwing>()));
    host->Tell(std::make_unique<Throwing>(), nullptr);
    host->Tell(std::make_unique<StartMessage>(), nullptr);
    EXPECT_NO_THROW(dispatcher.RunUntilIdle());
    EXPECT_EQ(host->GetState(), ActorState::Running);
}

TEST_F(ActorHostTest, NamesAfterTheLastPathSegment)
{
    EXPECT_EQ(ActorHost::ShortName("0a1b/FileStore"), "FileStore");
    EXPECT_EQ(ActorHost::ShortName("a/b/c"), "c");
    EXPECT_EQ(ActorHost::ShortName("FileStore"), "FileStore");
    std::shared_ptr<ActorHost> host = MakeHost("prefix/FileStore");
    EXPECT_EQ(host->GetName(), "prefix/FileStore");
    EXPECT_EQ(host->GetProfileEntry(),
              ProfilerRegistry::Instance().GetProfiler("FileStore  OnReceive"));
}

TEST_F(ActorHostTest, TellWithoutOwnerThrowsBadWeakPtr)
{
    ActorHost host(std::make_unique<ProbeActor>(record), &dispatcher, "Orphan", ActorRefWeak());
    EXPECT_THROW(host.Tell(std::make_unique<Message>(), nullptr), std::bad_weak_ptr);
    EXPECT_THROW(host.Post(std::make_unique<Message>()), std::bad_weak_ptr);
}

TEST_F(ActorHostTest, PostRunsABatchOnTheCallingThread)
{
    std::shared_ptr<ActorHost> host = MakeHost();
    host->Post(std::make_unique<StartMessage>());
    EXPECT_EQ(host->GetState(), ActorState::Running);
    host->Post(std::make_unique<Message>());
    // Queued behind the batch that ran: the host was left scheduled until the dispatcher runs.
    dispatcher.RunUntilIdle();
    host->Post(std::make_unique<Message>());
    EXPECT_EQ(record.received, 2);
}

TEST(LifecycleMessageTest, PrioritiesAndBands)
{
    EXPECT_EQ(StartMessage().GetPriority(), 10);
    EXPECT_EQ(StopMessage(-5).GetPriority(), -5);
    EXPECT_EQ(PriorityMailbox::BandOf(StopMessage(-5).GetPriority()), 3);
    EXPECT_EQ(StopMessage().GetPriority(), 0);
    EXPECT_EQ(ChildStoppedMessage("x").GetPriority(), 0);
    EXPECT_EQ(ActorStoppedMessage().GetPriority(), 0);
    EXPECT_EQ(Message().GetTypeName(), "");
}
