#pragma once

#include "Common/Utils/ExecutableVersion.h"
#include "KeyStore/Common/KeyStoreCorruptionError.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// What the running checksum stage is built with. Copyable: the store builder keeps one and hands
// each stage it builds a copy.
struct MetaStoreHashParams
{
    using CorruptionCallback = std::function<void(KeyStoreCorruptionError, const std::string&)>;

    struct Progress
    {
        // Called with the number of pairs read so far.
        std::function<void(std::uint64_t)> callback;
        // Pairs between two calls; at least 1.
        std::uint64_t interval = 1;
    };

    // The host has just created an empty database: the open-time check is skipped.
    bool startWithEmptyMetadata = false;
    // The software version recorded in the local node's configuration. Data written by versions
    // before 1.25.0 may lack a checksum record, so a missing record is reported only from then on.
    ExecutableVersion::SemVer nodeConfigVersion;
    // Required. Hears of every inconsistency the stage finds and decides what follows: it may
    // throw, which ends the stage operation that called it; when it returns, the stage goes on.
    CorruptionCallback corruptionCallback;
    // Reports the progress of a full calculation.
    std::optional<Progress> progress;
};
