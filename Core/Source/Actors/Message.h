#pragma once

#include "Actors/MessageBlocks.h"
#include "Actors/MessagePriority.h"

#include <cstddef>
#include <memory>
#include <new>
#include <string>

class ActorHostBase;
class QueryBase;

// Everything that reaches an actor. A message is owned by exactly one holder at a time (the
// sender, then the mailbox, then the host that runs it); its priority picks its mailbox band and
// Dispatch picks the host operation that runs it.
class Message
{
public:
    virtual ~Message() = default;

    // The name by which a receiver recognises a message of a special kind; empty by default.
    virtual std::string GetTypeName() const;

    // Hands the message (passed again as `self`, which owns this object) to the host operation
    // that runs it. The default runs it as an ordinary message (ActorHostBase::ProcessMessage).
    virtual void Dispatch(ActorHostBase* host, std::unique_ptr<Message> self);

    virtual MessagePriority GetPriority() const { return 0; }

    // The message as a query, or null: what a dynamic_cast to QueryBase gives, without the
    // walk of the class hierarchy that every call to an actor paid for twice or more.
    virtual QueryBase* AsQuery() { return nullptr; }

    // Every call makes a call message, a query and a result, and drops them on whichever thread
    // it ends: their blocks are kept per thread for the next ones (MessageBlocks). The sized
    // delete is the only one declared, so that it receives the size of the message's own class.
    static void* operator new(std::size_t size) { return MessageBlocks::Allocate(size); }
    static void operator delete(void* block, std::size_t size) noexcept
    {
        MessageBlocks::Release(block, size);
    }
    // Declaring the above hides the global forms: placement, which containers of messages use,
    // and the over-aligned ones, which the blocks' alignment could not serve.
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}
    static void* operator new(std::size_t size, std::align_val_t alignment)
    {
        return ::operator new(size, alignment);
    }
    static void operator delete(void* block, std::size_t, std::align_val_t alignment) noexcept
    {
        ::operator delete(block, alignment);
    }
};
