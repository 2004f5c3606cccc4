#pragma once

#include <cstdint>

// Priority of a message: higher runs earlier. The system uses 10, 5, 0 (the default) and -5,
// one value for each band of a priority mailbox.
using MessagePriority = std::int8_t;
