#pragma once

#include "Common/FileSystem/EntryPinState.h"

#include <cstdint>
#include <string>

// The combined state of one entry as the file system reports it for a path: five one-byte
// fields, trivially copyable. A zeroed state is the state of a path nothing is known of.
struct FsEntryState
{
    // Whether another client holds data of a file that has not reached the hub yet, as the file
    // store sees it from the file's metadata records.
    enum class RemoteData : std::uint8_t
    {
        // No other client holds unsynchronised data of the file.
        No = 0,
        // Another client does, and its newest record is recent.
        Yes = 1,
        // Another client does, and its newest record is older than the stuck-state interval.
        Stuck = 2,
    };

    EntryPinState pinState = EntryPinState::NotPinned;
    // The path lies under a path that the dirty-paths cache lists.
    bool isDirty = false;
    RemoteData remoteData = RemoteData::No;
    // A folder of the virtual tree that only leads to shares; false for a path that does not
    // resolve.
    bool isRestrictedView = false;
    // The entry is an external file; false when that could not be told.
    bool isExternal = false;
};

static_assert(sizeof(FsEntryState) == 5, "five one-byte fields");

// The reports' text form of an upload state byte: 0 "no", 1 "yes", 2 "stuck"; "Unknown" for any
// other value.
inline std::string RemoteUploadStateToString(std::uint8_t state)
{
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
