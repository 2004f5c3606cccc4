#pragma once

#include "Metadata/FsNotification.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The counters of the notifications that a file-system actor passes on to the host operating
// system, by notification type. A plain value: the notifier's owner reads a copy of it.
struct OsNotificationStatistics
{
    // Notification types 0 to 10.
    static constexpr std::size_t TypeCount =
        static_cast<std::size_t>(FsNotificationType::ExternalFilesCountChanged) + 1;

    // Calls sent back to the actor and not yet completed; filled when the record is read.
    std::int32_t inFlight = 0;
    // Records whose processing finished without an exception.
    std::array<std::uint64_t, TypeCount> processed{};
    // Records accepted for the host and not yet processed.
    std::array<std::int32_t, TypeCount> queued{};
};
