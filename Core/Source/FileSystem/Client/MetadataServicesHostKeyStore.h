#pragma once

// The pieces the metadata services host builds its local key store from: the reports of the
// integrity check (progress to the user, corruption to the start-up guard), which records the
// snapshots take, the cache's write-only ranges, and the database-file utilisation warning.
// Stateless apart from what each object captures; safe on any thread.

#include "FileSystem/Client/FilespaceStartupGuard.h"
#include "KeyStore/Common/KeyStoreCorruptionError.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/Common/TupleRange.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Shows the progress of the integrity check's full calculation through the start-up status
// callback (status 0): "Performing a metadata integrity check (do not shut down Zelto during this
// step)... " and the share of the total done, rounded half away from zero, with a percent sign;
// "processed keys: <n>" when the total is 0.
class IntegrityCheckProgress
{
public:
    using StatusSink = std::function<void(std::uint8_t status, const std::string& text)>;

    IntegrityCheckProgress(std::uint64_t total, StatusSink sink);

    // Called by the hash stage with the keys processed so far.
    void operator()(std::uint64_t processed) const;

    static std::string FormatMessage(std::uint64_t processed, std::uint64_t total);
    // Keys between two reports, so that there are at most about 200: entries / 200, at least 1.
    static std::uint64_t ReportingInterval(std::uint64_t entries);

private:
    std::uint64_t total;
    StatusSink sink;
};

// Hands what the hash stage found to the guard's corruption handler as "<details> Error code:
// <kind>", which records it in the integrity marker and throws.
class KeyStoreCorruptionCallback
{
public:
    explicit KeyStoreCorruptionCallback(FilespaceStartupErrorHandler handler);

    void operator()(KeyStoreCorruptionError kind, const std::string& details) const;

private:
    FilespaceStartupErrorHandler handler;
};

// Whether a snapshot takes the record: its key space (element 0) is 2, 3, 17 or at least 19.
// False for an empty key.
bool MetadataSnapshotFilter(const ConstKeyValue& record);

// The ranges the metadata cache keeps write-only, in this order: the object records of the
// layout helper's scan range, the whole key space 13, the principal prefixes (6, 6) and (6, 7),
// the whole key space 15 and the prefix (18, 20). Reads the process-wide filespace version.
std::vector<TupleRange> MakeMetadataWriteOnlyRanges();

// Whether the database file's use is worth asking about: from 1 GiB, or at any size when forced
// (the debug condition "AlwaysPerformDbCompactionCheck").
bool IsUtilizationCheckDue(std::uint64_t fileSize, bool forced);

// The warning about a sparsely used database file, or none when the metadata fills more than 0.7
// of it or the file is empty (no share to report).
std::optional<std::string> MakeUtilizationWarning(std::uint64_t fileSize,
                                                  std::uint64_t metadataSize);
