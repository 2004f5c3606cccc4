#pragma once

// Remembers across restarts that a filespace's local state was left half-written or was proved
// wrong, and decides at the next start whether the filespace may start, must refuse to, or must
// first move its whole state folder aside and begin again with an empty one. The memory is one
// file in the state folder, the integrity marker, which holds one start-up error record: it
// exists while a critical start-up step runs and after a critical failure was detected.
//
//     auto guard = CreateFilespaceStartupGuard(stateFolder, telemetryRecords);
//     switch (guard->CheckStartup(flag)) { ... }
//     guard->RunCriticalPath([&] { OpenLocalMetadata(); }, "metadata integrity check", version);

#include "Common/FileSpace/KeyStackVersion.h"
#include "FileSystem/Client/FilespaceStartupError.h"
#include "Telemetry/TelemetryRecords.h"

#include <Poco/Path.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What the user asked for at this start.
enum class StartupFlag : std::uint8_t
{
    None = 0,
    ResetLocalFs = 1,
    SyncStaleMetadata = 2,
    ResetCacheLocation = 3,
};

// The outcome of CheckStartup and the reaction the caller owes it.
enum class StartupCheckResult : std::uint8_t
{
    Proceed = 0,           // continue the start
    StoredErrorStands = 1, // call RaiseStoredError; the start fails
    Recycled = 2,          // continue on the fresh, empty state folder
    RecyclingFailed =
        3,           // fail the start with InitException "Error while reindexing the Filespace."
    FlagIgnored = 4, // the state is consistent; warn and continue
};

// Records a critical failure with the message and raises it; never returns normally.
using FilespaceStartupErrorHandler = std::function<void(const std::string& message)>;

class FilespaceStartupGuard
{
public:
    static constexpr char MarkerFileName[] = ".fs_integrity_marker";
    static constexpr char ArchiveSuffix[] = "_archived";

    FilespaceStartupGuard(const Poco::Path& stateFolder, const V6::TelemetryRecords& records);
    virtual ~FilespaceStartupGuard();

    FilespaceStartupGuard(const FilespaceStartupGuard&) = delete;
    FilespaceStartupGuard& operator=(const FilespaceStartupGuard&) = delete;

    // The handlers capture copies of what they need and stay valid after the guard is gone. Safe
    // to call on any thread, several at once: the marker then holds one of their whole records.
    virtual FilespaceStartupErrorHandler
    GetUnresolvableConflictFailureErrorHandler(KeyStackVersion version) const;
    FilespaceStartupErrorHandler GetCorruptionErrorHandler(KeyStackVersion version) const;
    FilespaceStartupErrorHandler GetStaleMetadataErrorHandler(KeyStackVersion version) const;
    FilespaceStartupErrorHandler GetEpochFailureErrorHandler(KeyStackVersion version) const;

    // Acts on the marker and the flag; called once per start, before the metadata is opened. A
    // marker left by a critical path that the process died in is removed first and the start goes
    // on as without one: the path runs again, and no flag recycles the state for it.
    StartupCheckResult CheckStartup(StartupFlag flag);
    // Raises the record the last CheckStartup read. Never returns.
    void RaiseStoredError() const;
    // Whether the last CheckStartup recycled the state; details, when given, receives the held
    // record's details whatever the result.
    bool WasRecycled(std::string* details = nullptr) const;
    bool ShouldSyncStaleMetadata() const { return staleMetadataSyncAccepted; }
    bool ShouldResetCacheLocation() const { return cacheLocationReset; }

    // Runs the body with the marker in place. REQUIRES: the body can be run again after a kill at
    // any point of it, as the next start does. A CriticalFilespaceStartupException leaving the
    // body keeps the marker for the next start, holding the failure (the exception's own when no
    // handler recorded one); any other exception and a normal return remove it. Throws
    // AssertionFailedException when a critical path is already started.
    void RunCriticalPath(const std::function<void()>& body, const std::string& reason,
                         KeyStackVersion version) const;

    static void BeginCriticalPath(const Poco::Path& stateFolder, const std::string& reason,
                                  KeyStackVersion version);
    static void EndCriticalPath(const Poco::Path& stateFolder);
    // Moves the state folder into its archive folder and starts an empty one; throws
    // InitException when that fails.
    static void RecycleFS(const FilespaceStartupError* record, const Poco::Path& stateFolder);
    // Throws when the marker cannot be renamed away.
    static void RemoveMarker(const Poco::Path& stateFolder);
    static bool MarkerExists(const Poco::Path& stateFolder);
    // The marker's record, or an unexpected error with empty details when there is no marker.
    static std::unique_ptr<FilespaceStartupError> LoadStartupError(const Poco::Path& stateFolder);
    // Appends the key-stack version to the record's details and replaces the marker with it as a
    // whole: a crash leaves the old marker or the new one. Mode 0 logs at debug level, 1 at fatal.
    static void WriteMarker(int mode, const Poco::Path& stateFolder, FilespaceStartupError& record,
                            KeyStackVersion version);
    static void ArchiveFS(const FilespaceStartupError* record, const Poco::Path& stateFolder,
                          const Poco::Path& archiveFolder);

private:
    template <typename Record>
    FilespaceStartupErrorHandler MakeHandler(KeyStackVersion version) const;

    Poco::Path stateFolder;
    V6::TelemetryRecords records;
    std::unique_ptr<FilespaceStartupError> heldRecord;
    bool staleMetadataSyncAccepted = false;
    bool recycled = false;
    bool cacheLocationReset = false;
};

std::unique_ptr<FilespaceStartupGuard>
CreateFilespaceStartupGuard(const Poco::Path& stateFolder, const V6::TelemetryRecords& records);
