#pragma once

#include <cstdint>
#include <string>

// The pinning manager's state of one path: whether its data is kept local.
enum class EntryPinState : std::uint8_t
{
    NotPinned = 0,
    Pinning = 1,
    Pinned = 2,
    Failed = 3,
};

// The reports' text form: "NotPinned", "Pinning", "Pinned", "Failed"; "Unknown" for any other
// value.
inline std::string EntryPinStateToString(EntryPinState state)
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
