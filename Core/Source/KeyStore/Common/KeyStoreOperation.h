#pragma once

#include <cstdint>

// The kind of one write-batch entry.
enum class KeyStoreOperation : std::uint8_t
{
    Put = 1,
    Delete = 2,
};
