#pragma once

#include "Actors/Message.h"

#include <memory>

// The cancel operation of a callable host, through which CancelMessages reach it.
class CallableActorHostBase
{
public:
    virtual ~CallableActorHostBase() = default;

    // Cancels the running call named by the CancelMessage's future, when there is one.
    virtual void PerformCancel(std::unique_ptr<Message> message) = 0;
};
