#include "Actors/StackContext.h"

#include "Common/BasicTypes/ExceptionWrapper.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

std::size_t StackContext::GuardSize() noexcept
{
    static const std::size_t pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return pageSize;
}

void StackContext::Allocate()
{
    const std::size_t guard = GuardSize();
    const std::size_t length = guard + Size;
    void* block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (block == MAP_FAILED)
    {
        THROW_EXCEPTION(std::bad_alloc());
    }
    // The lowest page becomes the guard: a fiber that runs off the bottom of its stack faults there
    // instead of writing over whatever lies below.
    if (::mprotect(block, guard, PROT_NONE) != 0)
    {
        ::munmap(block, length);
        THROW_EXCEPTION(std::bad_alloc());
    }
    size = Size;
    top = static_cast<char*>(block) + length;
}

void StackContext::Free() noexcept
{
    if (top != nullptr)
    {
        const std::size_t guard = GuardSize();
        ::munmap(static_cast<char*>(top) - size - guard, size + guard);
        top = nullptr;
        size = 0;
    }
}
