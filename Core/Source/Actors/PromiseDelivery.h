#pragma once

#include "Actors/ActorRef.h"
#include "Actors/PromiseMessage.h"

#include <memory>

// Hands a completed future to the actor that awaits it. The promise normally travels through
// the actor's mailbox, which orders the completion, made on any thread, before the actor reads
// it. When the future was completed inside a task of that very actor, on its own turn, there is
// nothing to order: unless a parked call already waits for the future or a continuation is to
// run on its arrival (both are the mailbox's to serve, in their turn), it is marked delivered at
// once, and awaiting it then returns without parking.
//
// REQUIRES: the promise's future is ready.
void DeliverPromise(const ActorRef& awaiting, std::unique_ptr<PromiseMessage> promise);
