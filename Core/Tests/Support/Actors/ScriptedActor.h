#pragma once

#include "Actors/ActorRef.h"
#include "Actors/Message.h"
#include "Actors/ResumableActor.h"
#include "Support/Actors/FulfilPromise.h"

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

// The code a ScriptMessage runs on the actor.
class ScriptTask
{
public:
    virtual ~ScriptTask() = default;
    virtual void Run(ResumableActor& actor) = 0;
};

// A message carrying a piece of test code to run as an ordinary message of a ScriptedActor, that
// is as a task on the actor's fiber, where it may await.
class ScriptMessage : public Message
{
public:
    explicit ScriptMessage(std::function<void(ResumableActor&)> script,
                           MessagePriority priority = 0);
    explicit ScriptMessage(std::unique_ptr<ScriptTask> task, MessagePriority priority = 0)
        : m_task(std::move(task))
        , m_priority(priority)
    {}
    MessagePriority GetPriority() const override { return m_priority; }
    void Run(ResumableActor& actor) { m_task->Run(actor); }

private:
    std::unique_ptr<ScriptTask> m_task;
    MessagePriority m_priority;
};

// A resumable actor that runs the scripts it receives; an optional start script runs as its
// OnStart. Other messages are dropped.
class ScriptedActor : public ResumableActor
{
public:
    ScriptedActor() = default;
    explicit ScriptedActor(std::function<void(ResumableActor&)> onStart)
        : m_onStart(std::move(onStart))
    {}

    void OnStart() override
    {
        if (m_onStart)
        {
            m_onStart(*this);
        }
    }

    void OnReceive(std::unique_ptr<Message> message) override
    {
        if (auto* script = dynamic_cast<ScriptMessage*>(message.get()))
        {
            script->Run(*this);
        }
    }

private:
    std::function<void(ResumableActor&)> m_onStart;
};

namespace ActorsTest {

namespace Detail {
// A script that puts the outcome of its function into its promise. The promise lives in the
// message, so a script dropped unrun breaks it and the test sees that rather than waiting.
template <typename R, typename Function>
class PromisedScript final : public ScriptTask
{
public:
    PromisedScript(std::promise<R> promise, Function function)
        : m_promise(std::move(promise))
        , m_function(std::move(function))
    {}
    void Run(ResumableActor&) override { FulfilPromise(m_promise, m_function); }

private:
    std::promise<R> m_promise;
    Function m_function;
};

// The part of SendScript that does not depend on the script's types.
void TellScript(const ActorRef& scripted, std::unique_ptr<ScriptTask> script);
} // namespace Detail

// Sends `function()` to run as a script of the ScriptedActor, on its fiber where it may await;
// the future holds its result or what it threw once it has run.
template <typename Function, typename R = std::invoke_result_t<Function&>>
std::future<R> SendScript(const ActorRef& scripted, Function function)
{
    std::promise<R> promise;
    std::future<R> future = promise.get_future();
    // Built as the base's unique_ptr: a unique_ptr of each script's own type would be one more
    // class template for the compiler to instantiate per script.
    Detail::TellScript(scripted,
                       std::unique_ptr<ScriptTask>(new Detail::PromisedScript<R, Function>(
                           std::move(promise), std::move(function))));
    return future;
}

} // namespace ActorsTest
