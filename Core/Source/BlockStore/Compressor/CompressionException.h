#pragma once

#include "Common/BasicTypes/Exceptions.h"

#include <stdexcept>

// A block that cannot be compressed or decompressed; always thrown wrapped, with the sizes, the
// file and the blocks concerned as extra arguments.
ZT_DECLARE_EXCEPTION(CompressionException, std::runtime_error);
