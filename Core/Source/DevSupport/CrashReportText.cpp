#include "DevSupport/CrashReportText.h"

#include <cstring>

CrashReportText::CrashReportText(char* buffer, std::size_t capacity)
    : buffer(buffer)
    , capacity(capacity)
{
    buffer[0] = '\0';
}

void CrashReportText::Append(const char* text)
{
    Append(text, std::strlen(text));
}

void CrashReportText::Append(const char* text, std::size_t length)
{
    const std::size_t room = capacity - size;
    const std::size_t taken = length < room ? length : room;
    std::memcpy(buffer + size, text, taken);
    size += taken;
    buffer[size] = '\0';
}

void CrashReportText::AppendDecimal(uint64_t value, unsigned width)
{
    char digits[24];
    std::size_t count = 0;
    do
    {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count < width && count < sizeof(digits))
    {
        digits[count++] = ' ';
    }
    char text[24];
    for (std::size_t i = 0; i < count; ++i)
    {
        text[i] = digits[count - 1 - i];
    }
    Append(text, count);
}

void CrashReportText::AppendHex(uint64_t value)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    char text[16];
    for (int i = 15; i >= 0; --i)
    {
        text[i] = hexDigits[value & 0xF];
        value >>= 4;
    }
    Append(text, sizeof(text));
}

void CrashReportText::AppendUtcTime(int64_t seconds, int64_t microseconds)
{
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm): gmtime_r is not
    // async-signal-safe.
    int64_t days = seconds / 86400;
    int64_t secondOfDay = seconds % 86400;
    if (secondOfDay < 0)
    {
        secondOfDay += 86400;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    const auto appendPadded = [this](int64_t value, unsigned digits) {
        char text[8];
        for (int i = static_cast<int>(digits) - 1; i >= 0; --i)
        {
            text[i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        Append(text, digits);
    };
    appendPadded(year, 4);
    Append("-");
    appendPadded(month, 2);
    Append("-");
    appendPadded(day, 2);
    Append("T");
    appendPadded(secondOfDay / 3600, 2);
    Append(":");
    appendPadded(secondOfDay / 60 % 60, 2);
    Append(":");
    appendPadded(secondOfDay % 60, 2);
    Append(".");
    appendPadded(microseconds, 6);
}
