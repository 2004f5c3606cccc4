#include "Actors/StackPool.h"

#include "Common/Log/Logger.h"
#include "Common/Thread/SanitizerFiberSwitch.h"

namespace {
// Built by a static initialiser so that ordinary loads never allocate a stack.
[[maybe_unused]] StackPool& s_startUp = StackPool::Instance();
} // namespace

StackPool& StackPool::Instance()
{
    static StackPool pool;
    return pool;
}

StackPool::StackPool()
    : m_free(InitialCount)
{
    for (std::int32_t i = 0; i < InitialCount; ++i)
    {
        auto stack = std::make_unique<StackContext>();
        stack->Allocate();
        m_free.Push(stack.release());
    }
    m_allocated.store(InitialCount);
}

StackPool::~StackPool()
{
    while (StackContext* stack = m_free.Pop())
    {
        stack->Free();
        delete stack;
    }
}

std::unique_ptr<StackContext> StackPool::Acquire()
{
    if (StackContext* stack = m_free.Pop())
    {
        ForgetFiberStackUse(static_cast<const char*>(stack->top) - stack->size, stack->size);
        return std::unique_ptr<StackContext>(stack);
    }
    auto stack = std::make_unique<StackContext>();
    stack->Allocate();
    const std::int32_t count = m_allocated.fetch_add(1) + 1;
    if (count % WarningInterval == 0)
    {
        Logger& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Warning))
        {
            log.Log(LogLevel::Warning, "Too many stacks allocated: ", count);
        }
    }
    return stack;
}

void StackPool::Release(std::unique_ptr<StackContext> stack)
{
    if (stack)
    {
        m_free.Push(stack.release());
    }
}
