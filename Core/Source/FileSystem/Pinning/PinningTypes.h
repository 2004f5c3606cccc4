#pragma once

// The records of pinning: how a listed pinned entry relates to the roots, and the text forms of
// the pin and upload states that the reports show.

#include "Common/FileSystem/EntryPinState.h"
#include "FileSystem/Client/FileSystemRecords.h"

#include <cstdint>
#include <string>

// Ordinary: a root whose path could be read; Artificial: a shared directory below a root,
// listed while the virtual tree of shared directories is active, never a root and never stored;
// NotAccessible: a root this user cannot read, or a stored id that no longer exists.
using PinnedEntryKind = PinnedEntryInfo::Kind;

// "NotPinned", "Pinning", "Pinned", "Failed"; "Unknown" for any other value.
std::string EntryPinStateToString(EntryPinState state);

// 0 "no", 1 "yes", 2 "stuck"; "Unknown" for any other value.
std::string RemoteUploadStateToString(std::uint8_t state);
