/*
 * Counts no-suspend regions per thread and tests that count, then the thread's exception state,
 * when an await asks; without ZT_CHECK_AWAIT_CONTEXT the region and check bodies are empty.
 */
#include "Actors/AwaitContextCheck.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <exception>

#ifdef ZT_CHECK_AWAIT_CONTEXT
namespace {

thread_local int noSuspendDepth = 0;
// The innermost region's name, for the report.
thread_local const char* noSuspendName = nullptr;

} // namespace
#endif

void EnterNoSuspendRegion([[maybe_unused]] const char* name) noexcept
{
#ifdef ZT_CHECK_AWAIT_CONTEXT
    ++noSuspendDepth;
    noSuspendName = name;
#endif
}

void LeaveNoSuspendRegion() noexcept
{
#ifdef ZT_CHECK_AWAIT_CONTEXT
    // A Leave without a matching Enter stays at zero; a negative count would let the next region
    // pass unnoticed.
    if (noSuspendDepth > 0 && --noSuspendDepth == 0)
    {
        noSuspendName = nullptr;
    }
#endif
}

bool AreAwaitChecksEnabled() noexcept
{
#ifdef ZT_CHECK_AWAIT_CONTEXT
    return true;
#else
    return false;
#endif
}

void CheckAwaitContext([[maybe_unused]] const char* function)
{
#ifdef ZT_CHECK_AWAIT_CONTEXT
    if (noSuspendDepth > 0)
    {
        THROW_EXCEPTION(AssertionFailedException("Await inside a region that must not suspend"),
                        function, noSuspendName);
    }
    // Both tests are needed: a destructor run by unwinding has no active handler, so
    // current_exception alone would miss it, while inside a handler the exception no longer counts
    // as uncaught.
    if (std::uncaught_exceptions() > 0 || std::current_exception())
    {
        THROW_EXCEPTION(
            AssertionFailedException("Await inside a catch block or during unwinding; await in the "
                                     "clean-up of ExecuteWithAwaitingCleanup instead"),
            function);
    }
#endif
}
