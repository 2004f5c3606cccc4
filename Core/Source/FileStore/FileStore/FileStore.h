#pragma once

#include <cstdint>

namespace FileStore {

// The file store core over the block-store chain. Only its settings record is here so far; the
// operations come with the "FileStore" actor that owns the core.
class FileStore
{
public:
    // The settings of a file store.
    struct Settings
    {
        // How long another client's upload may show no activity before it counts as stuck, in
        // nanoseconds; the "StuckStateInterval" setting holds seconds (7200 by default).
        std::uint64_t stuckStateInterval = 7200ull * 1000 * 1000 * 1000;
    };
};

} // namespace FileStore
