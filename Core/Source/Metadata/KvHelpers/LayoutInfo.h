#pragma once

#include "ObjectLayout/BasePointer.h"
#include "ObjectLayout/Pointer.h"

#include <cstdint>
#include <optional>

// The external part of a metadata value: the external file's type tag (0: not external) and its
// size in bytes.
struct ExternalFileMetadata
{
    std::uint8_t type = 0;
    std::uint64_t size = 0;

    friend bool operator==(const ExternalFileMetadata&, const ExternalFileMetadata&) = default;
};

// What reading a file's layout records yields: the root pointer when the file has one, the base
// pointer (NoBasePointer unless a record supplies another) and the external part.
struct LayoutInfo
{
    std::optional<ObjectLayout::Pointer> rootPointer;
    ObjectLayout::BasePointer basePointer;
    ExternalFileMetadata externalMetadata;
};
