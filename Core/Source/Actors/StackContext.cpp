#include "Actors/StackContext.h"

#include "Common/BasicTypes/ExceptionWrapper.h"

#include <cstdlib>
#include <new>

void StackContext::Allocate()
{
    void* block = std::malloc(Size);
    if (block == nullptr)
    {
        THROW_EXCEPTION(std::bad_alloc());
    }
    size = Size;
    top = static_cast<char*>(block) + Size;
}

void StackContext::Free() noexcept
{
    if (top != nullptr)
    {
        std::free(static_cast<char*>(top) - size);
        top = nullptr;
        size = 0;
    }
}
