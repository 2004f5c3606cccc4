#pragma once

#include "KeyStore/SnapshotManager/SnapshotScheduleInterval.h"

#include <cstdint>
#include <string>

// The rules a snapshot schedule taken from outside input must meet before it is created. Each
// check returns when its input is acceptable and throws InvalidArgumentException with a fixed
// message otherwise; nothing is logged and nothing changes. Stateless and thread-safe.
class SnapshotSchedulesValidator
{
public:
    // 1 to 40 bytes, each an ASCII letter or digit or one of "-_ ()". Throws "Invalid schedule
    // label: empty label", "... label too long" (checked before the characters) or "... invalid
    // character contained in label".
    static void ValidateLabel(const std::string& label);

    // A defined type with months or minutes set. Throws "Invalid 'interval' has undefined type"
    // (every text FromString refuses) or "Invalid 'interval' has no months or minutes set".
    static void ValidateInterval(const SnapshotScheduleInterval& interval);

    // Throws "Invalid 'retention' format" for 0.
    static void ValidateRetention(std::uint32_t retention);
};
