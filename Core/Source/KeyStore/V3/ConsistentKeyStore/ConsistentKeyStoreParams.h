#pragma once

#include "Common/Utils/ExecutableVersion.h"
#include "KeyStore/Common/KeyStore.h"
#include "KeyStore/Common/KeyStoreCorruptionError.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace V3 {

// Reports the progress of a checksum recomputation: called with 0 first, then with the number of
// entries read each time it is a multiple of `interval`, and with the final count at the end.
struct ChecksumProgress
{
    std::function<void(std::uint64_t)> callback;
    // At least 1.
    std::uint64_t interval = 1;
};

// What a ConsistentKeyStore is built from.
struct ConsistentKeyStoreParams
{
    using CorruptionCallback = std::function<void(KeyStoreCorruptionError, const std::string&)>;

    // Logs "Detected corrupted key store! Reason: <text>" at fatal level on the default logger,
    // then throws MetadataCorruptedException "<text>(<error name>)".
    // The process-wide object, made on first use.
    static const CorruptionCallback& DefaultCorruptionCallback();

    // The underlying store was just created empty: nothing is read when the store opens.
    bool isNew = false;
    std::shared_ptr<KeyStore> keyStore;
    // First element of the checksum record's key.
    std::uint8_t keySpace = 0;
    // The client version recorded for the store; a store written by 1.25.0 or later must hold a
    // checksum record.
    ExecutableVersion::SemVer version;
    // Told of every inconsistency found when the store opens; may throw, which ends the
    // construction of the store.
    CorruptionCallback corruptionCallback = DefaultCorruptionCallback();
    std::optional<ChecksumProgress> progress;
};

} // namespace V3
