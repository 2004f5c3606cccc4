/*
 * Renders link states and link failures as text; both functions depend on their argument alone.
 */
#include "Zelto/Client/LinkStatus.h"

std::string LinkStateName(LinkState state)
{
    switch (state)
    {
    case LinkState::Linking:
        return "Linking";
    case LinkState::Linked:
        return "Linked";
    case LinkState::Unlinking:
        return "Unlinking";
    case LinkState::Unlinked:
        return "Unlinked";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "<unknown>";
}

std::string LinkStatusDetails(const LinkStatus& status)
{
    if (status.message.empty())
    {
        return std::string();
    }
    return std::to_string(static_cast<uint16_t>(status.code)) + ":" + status.message;
}
