#include "Common/Profile/CallTrace.h"

#include "Common/Profile/ProfilerRegistry.h"

const std::string& CallTraceSite::GetName()
{
    std::call_once(nameOnce, [this] { name = StripQualifier(MakeProfilerName(prettyFunction)); });
    return name;
}

CallTrace::~CallTrace()
{
    try
    {
        const Logger& log = logger;
        // A call that wrote no entry record (its level was raised meanwhile) has no number
        // either: an exit record would pair with nothing.
        if (callNumber == 0 || !log.IsEnabled(level))
        {
            return;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        const bool unwinding = std::uncaught_exceptions() > uncaughtAtEntry;
        log.Log(level, site.GetName(), "[", callNumber, "] exited (", elapsed / 1000000, " ms)",
                unwinding ? " with an exception." : ".");
    }
    catch (...)
    {
        // Throwing here could end the process during unwinding; the record is only diagnostic.
    }
}
