#include "Platform/Unix/LocalTime.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/LocalDateTime.h>

std::string CurrentLocalTimeText()
{
    return Poco::DateTimeFormatter::format(Poco::LocalDateTime(), "%Y-%m-%dT%H:%M:%S.%i%z");
}
