/*
 * Turns a cancel message into a task that finds the running call's record through its future. The
 * flag, the action and the guard against a second run all live in that record, which belongs to
 * the call.
 */
#include "Actors/CallableActorHost.h"

#include "Actors/CancelMessage.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ExecuteGuarded.h"

void CallableActorHost::PerformCancel(std::unique_ptr<Message> message)
{
    const ActorState state = GetState();
    if (state != ActorState::Starting && state != ActorState::Running)
    {
        return;
    }
    Perform(static_cast<TaskFunction>(&CallableActorHost::CancelTask), std::move(message));
}

void CallableActorHost::CancelTask(std::unique_ptr<Message> message)
{
    CancelRecord* record = static_cast<CancelMessage&>(*message).GetFuture()->GetCancelRecord();
    if (record == nullptr)
    {
        return;
    }
    // Set even when no action is installed, so the running method can still see the request.
    record->cancelled = true;
    if (!record->cancelAction || record->cancelStarted)
    {
        return;
    }
    // Set before the action runs: if it parks and a second cancel arrives, that one finds true and
    // returns above.
    record->cancelStarted = true;
    // The action may park; it is a copy, so the record may end meanwhile.
    std::function<void()> action = record->cancelAction;
    ExecuteGuarded(action, [this](const std::exception_ptr& error) {
        if (GetLogger().IsEnabled(LogLevel::Error))
        {
            GetLogger().Log(LogLevel::Error, "Unhandled exception in actor ", GetName(),
                            " during cancel: ", ExceptionToString(error));
        }
    });
}
