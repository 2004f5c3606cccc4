#pragma once

// The records a preload walk carries: an entry with its path and key as the walk found it, and
// the progress of the entry a preloader works on.

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileSystem/FsEntry.h"

#include <cstdint>
#include <string>

struct PreloadEntry
{
    FsEntry entry;
    // Inside the filespace, normalised.
    std::string path;
    // As the file system delivered it; empty where none was. Travels into every block request.
    SecureString key;
};

// The progress of one entry. Always held by shared pointer: the preloader's current entry and
// every outstanding IO callback of the entry share it, so it outlives a move to the next entry.
struct EntryPreload
{
    // The metadata step is still to do, in flight, or done (the data step follows). Preloaders
    // without a metadata step only ever set DataStep.
    static constexpr std::uint8_t MetadataStep = 0;
    static constexpr std::uint8_t MetadataInFlight = 1;
    static constexpr std::uint8_t DataStep = 2;

    FsEntry entry;
    // Blocks that cover the entry's size.
    std::uint32_t blockCount = 0;
    std::string path;
    SecureString key;
    std::uint8_t phase = DataStep;
    // Blocks requested so far; also the index of the next block to request.
    std::uint32_t issuedBlocks = 0;
    // Blocks whose request completed successfully.
    std::uint32_t completedBlocks = 0;
};
