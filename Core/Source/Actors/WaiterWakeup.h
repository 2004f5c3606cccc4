#pragma once

#include "Actors/ActorRef.h"
#include "Actors/PromiseMessage.h"

#include <exception>
#include <memory>

// How the synchronisation primitives park and wake calls: a waiting call files a promise made by
// MakeWaiterPromise and awaits its future; waking it completes the future and tells the promise
// (priority 0) to the waiting actor, so the waiter resumes through its mailbox and the waker never
// runs waiter code itself.

// A promise for a waiter of the actor.
std::unique_ptr<Promise<void>> MakeWaiterPromise(const ActorRefWeak& actor);

// Completes the waiter's future with success, or with `error` when there is one, and tells the
// promise to the actor; nothing is told when the actor no longer exists.
void WakeWaiter(const ActorRefWeak& actor, std::unique_ptr<Promise<void>> promise,
                std::exception_ptr error = nullptr);
