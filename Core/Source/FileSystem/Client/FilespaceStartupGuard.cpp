#include "FileSystem/Client/FilespaceStartupGuard.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/FileSystem/AtomicFileWriter.h"
#include "Common/Log/Logger.h"
#include "Common/Time/Utils/LocalTime.h"
#include "FileSystem/Client/FilespaceEpochFailure.h"
#include "FileSystem/Client/FilespaceStartupCorruption.h"
#include "FileSystem/Client/FilespaceStartupStaleMetadata.h"
#include "FileSystem/Client/FilespaceUnresolvableConflictFailure.h"
#include "Platform/Unix/ProcessTermination.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <typeinfo>

namespace {
namespace fs = std::filesystem;

constexpr char DetailSeparator[] = "; ";
constexpr char CriticalSectionStarted[] = "Critical section started: ";
constexpr char KeyValueSeparator[] = ": ";
// Files that carry the node's identity and settings into a recycled state folder.
constexpr const char* NodeFiles[] = {"node.cfg", "epoch.cfg", "localSettings.json"};

fs::path FolderOf(const Poco::Path& folder)
{
    return fs::path(folder.toString()).lexically_normal();
}

fs::path MarkerPath(const Poco::Path& stateFolder)
{
    return FolderOf(stateFolder) / FilespaceStartupGuard::MarkerFileName;
}

// Failure handlers fire on whichever threads detect a failure, possibly several at once; each
// checks for the marker and replaces it under this lock, so the file holds one whole record and
// only the handler that created the marker asks for the termination.
std::mutex& MarkerMutex()
{
    static std::mutex mutex;
    return mutex;
}

void WriteMarkerUnlocked(int mode, const Poco::Path& stateFolder, FilespaceStartupError& record,
                         KeyStackVersion version)
{
    GetDefaultLogger().Log(mode == 0 ? LogLevel::Debug : LogLevel::Fatal,
                           "Creating critical path marker at '", stateFolder.toString(),
                           "'. Reason: ", record.ToJson());
    record.SetDetails(record.GetDetails() + DetailSeparator + "KeyStackVersion" +
                      KeyValueSeparator + version.ToString());
    // Written in place, a crash in the middle would leave a torn record that reads as an
    // unexpected error, which the stale-metadata flag can then no longer clear.
    AtomicFileWriter::WriteFile(MarkerPath(stateFolder), record.ToJson());
}

// The step a critical path was running when the process died in it, or empty when the record
// tells of a failure that was detected. Only an interrupted path leaves its own opening record.
std::string InterruptedStep(const FilespaceStartupError& record)
{
    const std::string& details = record.GetDetails();
    if (typeid(record) != typeid(FilespaceStartupUnexpectedError) ||
        details.rfind(CriticalSectionStarted, 0) != 0)
        return {};
    const std::string step = details.substr(std::size(CriticalSectionStarted) - 1);
    return step.substr(0, step.find(DetailSeparator));
}

// A critical exception that left the body without a handler recording it would otherwise leave
// the opening record, which the next start takes for an interrupted step and runs again.
void RecordUnhandledFailure(const Poco::Path& stateFolder, KeyStackVersion version,
                            const CriticalFilespaceStartupException& error)
{
    if (InterruptedStep(*FilespaceStartupGuard::LoadStartupError(stateFolder)).empty())
        return;
    std::unique_ptr<FilespaceStartupError> record;
    if (dynamic_cast<const StaleMetadataException*>(&error) != nullptr)
        record = std::make_unique<FilespaceStartupStaleMetadata>(error.what());
    else
        record = std::make_unique<FilespaceStartupCorruption>(error.what());
    FilespaceStartupGuard::WriteMarker(1, stateFolder, *record, version);
}
} // namespace

FilespaceStartupGuard::FilespaceStartupGuard(const Poco::Path& stateFolder,
                                             const V6::TelemetryRecords& records)
    : stateFolder(Poco::Path(stateFolder).makeDirectory())
    , records(records)
    , heldRecord(std::make_unique<FilespaceStartupUnexpectedError>(""))
{}

FilespaceStartupGuard::~FilespaceStartupGuard() = default;

template <typename Record>
FilespaceStartupErrorHandler FilespaceStartupGuard::MakeHandler(KeyStackVersion version) const
{
    return [stateFolder = stateFolder, records = records, version](const std::string& message) {
        V6::TelemetryRecords properties = records;
        properties.insert_or_assign("LocalTime", MakeTuple(FormatCurrentTime(TimeZoneMode::Local)));
        properties.insert_or_assign("UTCTime", MakeTuple(FormatCurrentTime(TimeZoneMode::Utc)));
        std::string details = message;
        for (const auto& [name, value] : properties)
            details += DetailSeparator + name + KeyValueSeparator + value.ToString();
        Record record(details);
        bool markerExisted = false;
        {
            std::lock_guard lock(MarkerMutex());
            markerExisted = MarkerExists(stateFolder);
            WriteMarkerUnlocked(markerExisted ? 0 : 1, stateFolder, record, version);
        }
        // Outside a critical path nothing else ends the process, and the state is known bad.
        if (!markerExisted)
            TerminateProcessOnce("");
        record.RaiseException();
    };
}

FilespaceStartupErrorHandler
FilespaceStartupGuard::GetUnresolvableConflictFailureErrorHandler(KeyStackVersion version) const
{
    return MakeHandler<FilespaceUnresolvableConflictFailure>(version);
}

FilespaceStartupErrorHandler
FilespaceStartupGuard::GetCorruptionErrorHandler(KeyStackVersion version) const
{
    return MakeHandler<FilespaceStartupCorruption>(version);
}

FilespaceStartupErrorHandler
FilespaceStartupGuard::GetStaleMetadataErrorHandler(KeyStackVersion version) const
{
    return MakeHandler<FilespaceStartupStaleMetadata>(version);
}

FilespaceStartupErrorHandler
FilespaceStartupGuard::GetEpochFailureErrorHandler(KeyStackVersion version) const
{
    return MakeHandler<FilespaceEpochFailure>(version);
}

StartupCheckResult FilespaceStartupGuard::CheckStartup(StartupFlag flag)
{
    staleMetadataSyncAccepted = false;
    recycled = false;
    cacheLocationReset = false;
    const auto& log = GetDefaultLogger();
    // A step killed in the middle left only stores that its next run checks or recovers again,
    // and the acknowledged writes that they hold; refusing the start or recycling the state here
    // would lose those writes.
    if (MarkerExists(stateFolder))
    {
        const std::string step = InterruptedStep(*LoadStartupError(stateFolder));
        if (!step.empty())
        {
            log.Log(LogLevel::Warning, "The previous start was interrupted during the ", step,
                    "; the step runs again.");
            RemoveMarker(stateFolder);
        }
    }
    if (MarkerExists(stateFolder) || flag == StartupFlag::ResetCacheLocation)
    {
        heldRecord = LoadStartupError(stateFolder);
        switch (flag)
        {
        case StartupFlag::None:
            log.Log(LogLevel::Fatal,
                    "Cannot link client - previous startup failed with a critical error: ",
                    heldRecord->ToJson());
            return StartupCheckResult::StoredErrorStands;
        case StartupFlag::ResetLocalFs:
            log.Log(LogLevel::Info,
                    "Allow reset local filespace state. Resetting filespace state.");
            try
            {
                RecycleFS(heldRecord.get(), stateFolder);
            }
            catch (const std::exception& error)
            {
                log.Log(LogLevel::Error, "Error archiving corrupted filespace: ", error.what());
                return StartupCheckResult::RecyclingFailed;
            }
            recycled = true;
            return StartupCheckResult::Recycled;
        case StartupFlag::SyncStaleMetadata:
            if (dynamic_cast<const FilespaceStartupStaleMetadata*>(heldRecord.get()) == nullptr)
                return StartupCheckResult::StoredErrorStands;
            RemoveMarker(stateFolder);
            staleMetadataSyncAccepted = true;
            return StartupCheckResult::Proceed;
        case StartupFlag::ResetCacheLocation:
            cacheLocationReset = true;
            return StartupCheckResult::Proceed;
        }
    }
    heldRecord = std::make_unique<FilespaceStartupUnexpectedError>("");
    switch (flag)
    {
    case StartupFlag::ResetLocalFs:
        log.Log(LogLevel::Info,
                "Allow reset local filespace state. Filespace state reset unneeded.");
        return StartupCheckResult::FlagIgnored;
    case StartupFlag::SyncStaleMetadata:
        staleMetadataSyncAccepted = true;
        log.Log(LogLevel::Warning, "The filespace has no stale metadata, but flag for stale "
                                   "metadata synchronization is passed.");
        return StartupCheckResult::Proceed;
    default:
        return StartupCheckResult::Proceed;
    }
}

void FilespaceStartupGuard::RaiseStoredError() const
{
    heldRecord->RaiseException();
}

bool FilespaceStartupGuard::WasRecycled(std::string* details) const
{
    if (details != nullptr)
        *details = heldRecord->GetDetails();
    return recycled;
}

void FilespaceStartupGuard::RunCriticalPath(const std::function<void()>& body,
                                            const std::string& reason,
                                            KeyStackVersion version) const
{
    BeginCriticalPath(stateFolder, reason, version);
    try
    {
        body();
    }
    catch (const CriticalFilespaceStartupException& error)
    {
        // The marker tells the next start that the state is not to be used.
        ExecuteSafe([&] { RecordUnhandledFailure(stateFolder, version, error); });
        throw;
    }
    catch (...)
    {
        EndCriticalPath(stateFolder);
        throw;
    }
    EndCriticalPath(stateFolder);
}

void FilespaceStartupGuard::BeginCriticalPath(const Poco::Path& stateFolder,
                                              const std::string& reason, KeyStackVersion version)
{
    GetDefaultLogger().Log(LogLevel::Trace, "Entering critical startup path...");
    if (MarkerExists(stateFolder))
        THROW_EXCEPTION(AssertionFailedException("A critical section is already started!"));
    FilespaceStartupUnexpectedError record(CriticalSectionStarted + reason);
    WriteMarker(0, stateFolder, record, version);
}

void FilespaceStartupGuard::EndCriticalPath(const Poco::Path& stateFolder)
{
    GetDefaultLogger().Log(LogLevel::Trace, "Exiting critical startup path...");
    if (!MarkerExists(stateFolder))
        THROW_EXCEPTION(
            AssertionFailedException("Cannot end critical section - such was never started!"));
    RemoveMarker(stateFolder);
}

void FilespaceStartupGuard::RecycleFS(const FilespaceStartupError* record,
                                      const Poco::Path& stateFolder)
{
    const auto& log = GetDefaultLogger();
    log.Log(LogLevel::Warning, "Local (unflushed) filespace data will be reset due to corruption: ",
            LoadStartupError(stateFolder)->GetDetails());
    const fs::path state = FolderOf(stateFolder);
    const fs::path stateName = state.has_filename() ? state : state.parent_path();
    Poco::Path archiveFolder(stateFolder);
    archiveFolder.makeParent();
    archiveFolder.pushDirectory(stateName.filename().string() + ArchiveSuffix);
    log.Log(LogLevel::Warning, "Moving corrupted filespace data from ", stateFolder.toString(),
            " to ", archiveFolder.toString());
    ExecuteGuarded([&] { ArchiveFS(record, stateFolder, archiveFolder); },
                   [&](const std::string& text) {
                       log.Log(LogLevel::Fatal,
                               "Error while archiving inconsistent file index: ", text);
                       THROW_EXCEPTION(InitException(text));
                   },
                   ExceptionDetails::Detailed);
    if (!fs::is_directory(FolderOf(stateFolder)) || !fs::is_directory(FolderOf(archiveFolder)))
        THROW_EXCEPTION(InitException("Error while archiving inconsistent file index."));
}

void FilespaceStartupGuard::RemoveMarker(const Poco::Path& stateFolder)
{
    const fs::path marker = MarkerPath(stateFolder);
    fs::path removed = marker;
    removed += std::to_string(std::rand());
    fs::rename(marker, removed);
    ExecuteSafe([&] { fs::remove(removed); });
}

bool FilespaceStartupGuard::MarkerExists(const Poco::Path& stateFolder)
{
    return fs::exists(MarkerPath(stateFolder));
}

std::unique_ptr<FilespaceStartupError>
FilespaceStartupGuard::LoadStartupError(const Poco::Path& stateFolder)
{
    const fs::path marker = MarkerPath(stateFolder);
    if (!fs::exists(marker))
        return std::make_unique<FilespaceStartupUnexpectedError>("");
    std::ifstream file(marker, std::ios::binary);
    if (!file)
        THROW_EXCEPTION(IoException("Unable to read the integrity marker"), marker.string());
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return FilespaceStartupError::Parse(text);
}

void FilespaceStartupGuard::WriteMarker(int mode, const Poco::Path& stateFolder,
                                        FilespaceStartupError& record, KeyStackVersion version)
{
    std::lock_guard lock(MarkerMutex());
    WriteMarkerUnlocked(mode, stateFolder, record, version);
}

void FilespaceStartupGuard::ArchiveFS(const FilespaceStartupError* record,
                                      const Poco::Path& stateFolder,
                                      const Poco::Path& archiveFolder)
{
    const fs::path state = FolderOf(stateFolder);
    const fs::path archive = FolderOf(archiveFolder);
    const auto& log = GetDefaultLogger();
    if (fs::exists(archive))
    {
        log.Log(LogLevel::Warning,
                "Found a previous archive of corrupted filespace data. Removing...");
        fs::remove_all(archive);
    }
    fs::rename(state, archive);
    fs::create_directories(state);
    fs::remove_all(archive / "cache");
    if (record == nullptr || !record->KeepsNodeFiles())
        return;
    for (const char* name : NodeFiles)
    {
        // A node that never wrote one of these files still deserves its fresh start; failing
        // here would leave the state moved aside and the start refused.
        if (!fs::exists(archive / name))
        {
            log.Log(LogLevel::Warning, "No ", name, " to keep in the recycled filespace state.");
            continue;
        }
        fs::copy_file(archive / name, state / name);
    }
}

std::unique_ptr<FilespaceStartupGuard>
CreateFilespaceStartupGuard(const Poco::Path& stateFolder, const V6::TelemetryRecords& records)
{
    return std::make_unique<FilespaceStartupGuard>(stateFolder, records);
}
