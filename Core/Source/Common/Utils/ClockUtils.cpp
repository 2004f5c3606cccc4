#include "Common/Utils/ClockUtils.h"

using std::chrono::duration_cast;

std::int64_t NowSeconds()
{
    return duration_cast<std::chrono::seconds>(NowMicroseconds().time_since_epoch()).count();
}

std::int64_t NowMilliseconds()
{
    return duration_cast<std::chrono::milliseconds>(NowMicroseconds().time_since_epoch()).count();
}

SystemMicroseconds NowMicroseconds()
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now());
}

std::int64_t NowNanoseconds()
{
    return NowMicroseconds().time_since_epoch().count() * 1000;
}

std::chrono::steady_clock::time_point SteadyNow()
{
    return std::chrono::steady_clock::now();
}

std::int64_t SteadyNowMicroseconds()
{
    return duration_cast<std::chrono::microseconds>(SteadyNow().time_since_epoch()).count();
}

std::int64_t ElapsedSince(std::chrono::steady_clock::time_point start)
{
    return duration_cast<std::chrono::microseconds>(SteadyNow() - start).count();
}

std::int64_t ElapsedMicrosecondsSince(std::chrono::steady_clock::time_point start)
{
    return ElapsedSince(start);
}
