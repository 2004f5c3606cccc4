#pragma once

// The records of pinning: how a listed pinned entry relates to the roots.

#include "Common/FileSystem/EntryPinState.h"
#include "Common/FileSystem/FsEntryState.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <cstdint>
#include <string>

// Ordinary: a root whose path could be read; Artificial: a shared directory below a root,
// listed while the virtual tree of shared directories is active, never a root and never stored;
// NotAccessible: a root this user cannot read, or a stored id that no longer exists.
using PinnedEntryKind = PinnedEntryInfo::Kind;
