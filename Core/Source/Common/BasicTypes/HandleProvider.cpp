#include "Common/BasicTypes/HandleProvider.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <string>

HandleProvider::Handle HandleProvider::Acquire()
{
    if (!freeHandles_.empty())
    {
        const Handle handle = freeHandles_.top();
        freeHandles_.pop();
        slots_[handle] = handle;
        return handle;
    }
    const Handle handle = slots_.size();
    slots_.push_back(handle);
    return handle;
}

void HandleProvider::Invalidate(Handle handle)
{
    if (!TryInvalidate(handle))
    {
        THROW_EXCEPTION(InvalidArgumentException("Non existing handle: " + std::to_string(handle)));
    }
}

bool HandleProvider::TryInvalidate(Handle handle)
{
    if (!IsValid(handle))
    {
        return false;
    }
    // Queue first: if that fails the handle stays in use instead of being lost for good.
    freeHandles_.push(handle);
    slots_[handle] = FreeSlot;
    return true;
}

bool HandleProvider::IsValid(Handle handle) const
{
    return handle < slots_.size() && slots_[handle] == handle;
}
