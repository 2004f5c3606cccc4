/*
 * Maps a three-state value to its display name, with an empty text for numbers outside the
 * enumeration.
 */
#include "ConfigManager/OptionalBoolean.h"

namespace Config {

std::string OptionalBooleanToString(OptionalBoolean value)
{
    switch (value)
    {
    case OptionalBoolean::Unset:
        return "Unset";
    case OptionalBoolean::True:
        return "True";
    case OptionalBoolean::False:
        return "False";
    }
    return {};
}

} // namespace Config
