/*
 * Maps pin and upload states to text, answering "Unknown" for values outside the listed ones
 * instead of failing.
 */
#include "FileSystem/Pinning/PinningTypes.h"

std::string EntryPinStateToString(EntryPinState state)
{
    switch (state)
    {
    case EntryPinState::NotPinned:
        return "NotPinned";
    case EntryPinState::Pinning:
        return "Pinning";
    case EntryPinState::Pinned:
        return "Pinned";
    case EntryPinState::Failed:
        return "Failed";
    }
    return "Unknown";
}

std::string RemoteUploadStateToString(std::uint8_t state)
{
    // Takes the raw number, so 3 to 255 all reach the default branch.
    switch (state)
    {
    case 0:
        return "no";
    case 1:
        return "yes";
    case 2:
        return "stuck";
    default:
        return "Unknown";
    }
}
