/*
 * Ties a mapped signal stack to the thread's lifetime: a thread's first call constructs a
 * thread_local object that maps and registers the memory, and its destructor at thread exit
 * unregisters and unmaps it.
 */
#include "Common/Thread/AlternateSignalStack.h"

#include <signal.h>
#include <sys/mman.h>

#include <cstddef>

namespace {

// Room for the crash report's own frames above what the kernel pushes for the signal.
constexpr std::size_t alternateStackSize = 64 * 1024;

class ThreadAlternateStack
{
public:
    ThreadAlternateStack()
    {
        stack_t current{};
        // With a null first argument the call only reads the setting; SS_DISABLE clear means a
        // stack is already registered.
        if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)
        {
            return;
        }
        void* memory = ::mmap(nullptr, alternateStackSize, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
        {
            return;
        }
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = alternateStackSize;
        if (::sigaltstack(&stack, nullptr) != 0)
        {
            ::munmap(memory, alternateStackSize);
            return;
        }
        owned = memory;
    }

    ~ThreadAlternateStack()
    {
        if (owned == nullptr)
        {
            return;
        }
        // The stack must be switched off before its memory goes.
        stack_t disable{};
        disable.ss_flags = SS_DISABLE;
        // If switching off fails, as with EPERM while running on that stack, the mapping stays,
        // since the kernel may still use it.
        if (::sigaltstack(&disable, nullptr) == 0)
        {
            ::munmap(owned, alternateStackSize);
        }
    }

    ThreadAlternateStack(const ThreadAlternateStack&) = delete;
    ThreadAlternateStack& operator=(const ThreadAlternateStack&) = delete;

private:
    // Null unless this object's own mapping was registered, so the destructor leaves a stack set
    // elsewhere alone.
    void* owned = nullptr;
};

} // namespace

void EnsureAlternateSignalStack()
{
    thread_local ThreadAlternateStack stack;
}
