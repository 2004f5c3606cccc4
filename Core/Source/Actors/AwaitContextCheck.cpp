#include "Actors/AwaitContextCheck.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <exception>

void CheckAwaitContext([[maybe_unused]] const char* function)
{
#ifdef ZT_CHECK_AWAIT_CONTEXT
    if (std::uncaught_exceptions() > 0 || std::current_exception())
    {
        THROW_EXCEPTION(
            AssertionFailedException("Await inside a catch block or during unwinding; await in the "
                                     "clean-up of ExecuteWithAwaitingCleanup instead"),
            function);
    }
#endif
}
