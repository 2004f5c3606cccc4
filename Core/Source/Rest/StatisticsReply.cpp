#include "Rest/StatisticsReply.h"

#include <ostream>

namespace {

constexpr unsigned Indentation = 4;

} // namespace

Poco::JSON::Object MakeStatisticsObject()
{
    // Option 0 leaves out JSON_PRESERVE_KEY_ORDER: Poco then keeps the members in a std::map,
    // which is what sorts them by byte order.
    return Poco::JSON::Object(0);
}

void WriteStatisticsReply(const Poco::JSON::Object& document, std::ostream* reply)
{
    document.stringify(*reply, Indentation);
}
