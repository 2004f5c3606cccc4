// The facade's pinning and pre-hydration: pins, unpins and pin queries, the start of a
// pre-hydration, and the lists of pinned and pre-hydrating roots.

#include "Actors/CallActor.h"
#include "Common/Utils/FsUtils.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/FileSystemFacadeInternal.h"

#include <iomanip>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

namespace FileSystemAspectsPinningLocal {

// The path between double quotes, each '"' and '&' inside it preceded by '&', so that a line
// names a path with quotes in it unambiguously.
std::string QuotedPath(const boost::filesystem::path& entryPath)
{
    // With '&' as the escape character, a path a"b&c is written as "a&"b&&c", while backslashes
    // stay as they are.
    std::ostringstream text;
    text << std::quoted(entryPath.string(), '"', '&');
    return text.str();
}

} // namespace FileSystemAspectsPinningLocal

// The audit check gets the prepared path, the same one the actor receives, so both judge the same
// entry. Both steps come before Execute, so a refused path never reaches the actor.
PinningOutcome FileSystemAspects::Pin(const path& entryPath)
{
    FACADE_OPERATION(FacadeOp::Pin, &entryPath);
    const path prepared = PrepareFor(row, entryPath);
    CheckAuditFor(row, prepared);
    // Dereferencing row.code relies on the table giving this operation a code; an empty optional
    // here would be undefined behaviour.
    const PinningOutcome outcome = Execute(
        [&] {
            PinningOutcome pinned = CallActor(0, fileSystem, &FileSystem::Pin, prepared);
            // The level is tested first so that the quoted text is built only when it will be
            // logged.
            if (IsEnabled(LogLevel::Trace))
            {
                Log(LogLevel::Trace, "Path ", FileSystemAspectsPinningLocal::QuotedPath(prepared),
                    " pinned.");
            }
            return pinned;
        },
        *row.code);
    // Reached only when Execute has returned, so a pin that throws posts no audit event. The file
    // id comes from the actor's outcome, which is why the event cannot be reported earlier.
    ReportRowEvent(row, outcome.fileId, prepared);
    return outcome;
}

// Runs the same steps in the same order as Pin: prepare, check, call the actor, then report.
PinningOutcome FileSystemAspects::Unpin(const path& entryPath)
{
    FACADE_OPERATION(FacadeOp::Unpin, &entryPath);
    path prepared = PrepareFor(row, entryPath);
    CheckAuditFor(row, prepared);
    const PinningOutcome outcome = Execute(
        [&] {
            PinningOutcome unpinned = CallActor(0, fileSystem, &FileSystem::Unpin, prepared);
            if (IsEnabled(LogLevel::Trace))
            {
                Log(LogLevel::Trace, "Path ", FileSystemAspectsPinningLocal::QuotedPath(prepared),
                    " unpinned.");
            }
            return unpinned;
        },
        *row.code);
    ReportRowEvent(row, outcome.fileId, prepared);
    return outcome;
}

// RunPathOp hands the lambda the prepared path; the caller's entryPath must not be used inside it.
bool FileSystemAspects::IsPinned(const path& entryPath)
{
    FACADE_OPERATION(FacadeOp::IsPinned, &entryPath);
    return RunPathOp(row, entryPath, [&](const path& prepared) {
        return AwaitRead(&FileSystem::IsPinned, prepared);
    });
}

std::vector<FileId> FileSystemAspects::GetPinnedRootIds()
{
    FACADE_OPERATION(FacadeOp::GetPinnedRootIds);
    return Execute([&] { return CallActor(0, fileSystem, &FileSystem::GetPinnedRootIds); },
                   *row.code);
}

// The outcome describes the start of the pre-hydration, not its completion, so a normal return
// does not mean that the content is already local.
PreHydrationOutcome FileSystemAspects::PreHydrate(const path& filePath)
{
    FACADE_OPERATION(FacadeOp::PreHydrate);
    const path prepared = PrepareFor(row, filePath);
    CheckAuditFor(row, prepared);
    const PreHydrationOutcome outcome = Execute(
        [&] {
            PreHydrationOutcome started =
                CallActor(0, fileSystem, &FileSystem::PreHydrate, prepared);
            if (IsEnabled(LogLevel::Info))
            {
                Log(LogLevel::Info, "File ", started.fileId, " pre-hydration started.");
            }
            return started;
        },
        *row.code);
    ReportRowEvent(row, outcome.fileId, prepared);
    return outcome;
}

std::vector<PinnedEntryInfo> FileSystemAspects::GetPinnedRootsInfo()
{
    FACADE_OPERATION(FacadeOp::GetPinnedRootsInfo);
    std::vector<PinnedEntryInfo> roots =
        Execute([&] { return AwaitRead(&FileSystemExtended::GetPinnedRootsInfo); }, *row.code);
    // Without a root point the list goes back untouched and the lock is never taken.
    if (!rootPointSet.load())
    {
        return roots;
    }
    std::string root;
    {
        // The root point is copied under its lock, so the whole loop filters against one value and
        // the lock is not held during the path work.
        std::lock_guard guard(rootPointLock);
        root = rootPoint;
    }
    // Only roots at or below the root point are stripped, so StripRootPoint cannot refuse one.
    std::vector<PinnedEntryInfo> visible;
    visible.reserve(roots.size());
    for (PinnedEntryInfo& each : roots)
    {
        // With root point "/team", a root "/other/x" is dropped. The path is rewritten before the
        // move, since the entry must not be read after it.
        if (FsUtils::IsSubPath(root, each.path))
        {
            each.path = FsUtils::StripRootPoint(root, each.path).string();
            visible.push_back(std::move(each));
        }
    }
    return visible;
}

std::vector<PreHydrationEntryInfo> FileSystemAspects::GetPreHydrationRoots()
{
    FACADE_OPERATION(FacadeOp::GetPreHydrationRoots);
    return Execute([&] { return AwaitRead(&FileSystemExtended::GetPreHydrationRoots); }, *row.code);
}
