/*
 * Turns the band changes reported by the gauge into log records. Record lets the gauge count
 * first, then picks the level from the new band and has FormatThresholdText put the crossed
 * threshold into the rising or falling text. The texts are checked only when a record is about to
 * be written, so SetTexts accepts a malformed one and a later Record throws.
 */
#include "Common/Log/ThresholdLogger.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

ThresholdLogger::ThresholdLogger(std::uint64_t slotCount, double factor)
    : ThresholdGauge(slotCount, factor)
{}

void ThresholdLogger::SetTexts(std::string rising, std::string falling)
{
    risingText = std::move(rising);
    fallingText = std::move(falling);
}

std::string ThresholdLogger::FormatThresholdText(std::string_view text, std::int64_t value)
{
    std::string result;
    bool substituted = false;
    for (size_t position = 0; position < text.size(); ++position)
    {
        if (text[position] != '%')
        {
            result += text[position];
            continue;
        }
        if (position + 1 < text.size() && text[position + 1] == '%')
        {
            result += '%';
            ++position;
            continue;
        }
        // A directive: flags and width, then the conversion; only d and i are accepted.
        size_t end = position + 1;
        while (end < text.size() && std::strchr("-+ 0123456789", text[end]) != nullptr)
        {
            ++end;
        }
        // Testing substituted here rejects a second directive in the same way as an unknown
        // conversion or a lone '%' at the end.
        if (end >= text.size() || (text[end] != 'd' && text[end] != 'i') || substituted)
        {
            THROW_EXCEPTION(InvalidArgumentException(),
                            "A threshold text must hold exactly one integer directive",
                            std::string(text));
        }
        // The d or i gives way to the 64-bit conversion, since value may be wider than int: "%5d"
        // with 42 yields three spaces and 42.
        const std::string directive = std::string(text.substr(position, end - position)) + PRId64;
        char number[64];
        std::snprintf(number, sizeof(number), directive.c_str(), value);
        result += number;
        substituted = true;
        position = end;
    }
    if (!substituted)
    {
        THROW_EXCEPTION(InvalidArgumentException(),
                        "A threshold text must hold exactly one integer directive",
                        std::string(text));
    }
    return result;
}

int ThresholdLogger::Record(std::int64_t value)
{
    const int change = ThresholdGauge::Record(value);
    if (change == Unchanged || logger == nullptr)
    {
        return change;
    }
    const int band = GetState();
    // The level follows the band reached, whichever way; a rise names the band's lower edge, a
    // fall its upper edge.
    static constexpr LogLevel levels[4] = {LogLevel::Info, LogLevel::Notice, LogLevel::Warning,
                                           LogLevel::Error};
    const bool rose = change == Rose;
    const LogLevel level = levels[band];
    // A rise ends in band 1 to 3 and a fall in band 0 to 2, so both indexes stay within 1 to 3.
    // With 10000, 20000 and 30000, a rise from 0 to 2 and a fall from 3 to 1 both name 20000.
    const std::int64_t threshold = rose ? thresholds[band] : thresholds[band + 1];
    if (logger->IsEnabled(level))
    {
        logger->Log(level, FormatThresholdText(rose ? risingText : fallingText, threshold));
    }
    return change;
}
