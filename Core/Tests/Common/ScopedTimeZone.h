#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

// Pins the process time zone (TZ) for the life of a scope and restores the previous setting, and
// the C library's zone state with it, when the scope ends. A zone written out in the POSIX form
// ("CET-1CEST,M3.5.0,M10.5.0/3") needs no zone database.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ"))
        {
            previous = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (previous)
        {
            setenv("TZ", previous->c_str(), 1);
        }
        else
        {
            unsetenv("TZ");
        }
        tzset();
    }

    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previous;
};
