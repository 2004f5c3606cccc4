/*
 * Settles a conflict between two updates of one file's root pointer record. The three public
 * resolutions run through Resolve, which takes the single conflict out of the batch, orders it
 * into winner and loser, and builds three transactions. The order comes from the virtual
 * ChooseSide, which the derived strategy replaces, or is fixed to our side when the caller asks
 * for that and neither side is a delete. Settle then records the winner and decides whether the
 * loser's object is marked, handed back or left alone. Sides are references into the conflict,
 * which has to live until Settle returns.
 */
#include "Metadata/FileNodeConflicts.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Common/KeyValueUpdateFormat.h"
#include "MetaStore/Common/ConflictException.h"
#include "Metadata/FileLayoutManagerBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"

#include <boost/uuid/uuid_io.hpp>

#include <optional>
#include <ostream>
#include <variant>

namespace {

struct PrintedPointer
{
    const ObjectLayout::Pointer& pointer;
};

std::ostream& operator<<(std::ostream& stream, const PrintedPointer& printed)
{
    const ObjectLayout::Pointer& pointer = printed.pointer;
    return stream << "Pointer(physId=" << boost::uuids::to_string(pointer.physId)
                  << ", type=" << static_cast<unsigned>(pointer.type)
                  << ", size=" << pointer.data.size << ", offset=" << pointer.data.offset
                  << ", ver=" << pointer.ver << ", noData=" << (pointer.noData ? 1 : 0) << ")";
}

// Whatever is not a put counts as a delete here, so a further kind of operation would be treated
// as one too.
bool IsDelete(const KeyValueUpdate& update)
{
    return update.kind != KeyStoreOperation::Put;
}

bool HasBasePointer(const LayoutInfo& info)
{
    return !std::holds_alternative<ObjectLayout::NoBasePointer>(info.basePointer);
}

// "<node id>:<counter>", as the conflict log lines print versions.
std::string VersionText(const Version& version)
{
    return std::to_string(version.GetNodeId()) + ":" + std::to_string(version.GetCounter());
}

// What `parse` reads from the update's value; nothing, with a warning, when the value is not the
// record it should be (a root pointer not yet merged with the rest of the record, foreign bytes).
// A parse error must not end the resolution: the synchroniser would stop on a conflict it could
// have decided.
template <typename Parse>
auto ParseOrWarn(const Logger& log, const KeyValueUpdate& update, const Parse& parse)
    -> std::optional<decltype(parse(update.value))>
{
    try
    {
        // A parser that itself returns an optional gives two levels here: the outer one is empty
        // when the value could not be read, the inner one when it was read but holds no such part.
        return parse(update.value);
    }
    catch (const std::exception&)
    {
        if (log.IsEnabled(LogLevel::Warning))
        {
            log.Log(LogLevel::Warning, "Malformed file metadata record in conflict resolution: ",
                    FormatKeyValueUpdateBrief(update), ": ",
                    CurrentExceptionToString("", ExceptionDetails::Brief));
        }
        return std::nullopt;
    }
}

} // namespace

FileNodeConflictsBase::FileNodeConflictsBase(const ObjectLayout::LayoutKvHelperBase* layoutHelper)
    : FileNodeConflictsBase("Conflicts.FileNode", layoutHelper)
{}

FileNodeConflictsBase::FileNodeConflictsBase(const char* loggerName,
                                             const ObjectLayout::LayoutKvHelperBase* layoutHelper)
    : Logger(loggerName)
    , layoutHelper(layoutHelper)
{}

std::vector<TransactionUpdates>
FileNodeConflictsBase::ResolveConflict(const TransactionConflictsProvider& provider)
{
    return Resolve(provider, false, nullptr);
}

std::function<bool(const ConstTuple&)> FileNodeConflictsBase::GetConflictFilter() const
{
    return {};
}

TransactionConflict
FileNodeConflictsBase::GetActiveLayoutConflict(TransactionConflicts&& conflicts) const
{
    std::optional<TransactionConflict> taken;
    for (TransactionConflict& conflict : conflicts)
    {
        if (!layoutHelper->IsRootPointerKey(conflict.first.key))
        {
            THROW_EXCEPTION(ConflictException("Unsupported conflict in the client"),
                            "Only root pointer conflicts are supported in the client!");
        }
        if (taken)
        {
            THROW_EXCEPTION(ConflictException("Unsupported conflict in the logstore"),
                            "Multiple conflicting active roots detected in one batch.");
        }
        taken = std::move(conflict);
    }
    // The list must hold at least one conflict, or there is nothing to dereference; for an empty
    // list Resolve has returned before calling this.
    return std::move(*taken);
}

void FileNodeConflictsBase::ResolveRootPointerConflict(TransactionConflict&& conflict,
                                                       TransactionUpdates& winners,
                                                       TransactionUpdates& gcMarkers) const
{
    // ChooseSide may change the winner's value inside the conflict, and Settle then copies that
    // changed value.
    const auto [winner, loser] = ChooseSide(conflict);
    Settle(winner, loser, winners, gcMarkers);
}

std::vector<TransactionUpdates>
FileNodeConflictsBase::ResolveKeepingOurs(const TransactionConflictsProvider& provider)
{
    return Resolve(provider, true, nullptr);
}

FileNodeConflictsBase::KeepingResolution
FileNodeConflictsBase::ResolveKeepingTheLoser(const TransactionConflictsProvider& provider,
                                              bool oursWins)
{
    KeepingResolution resolution;
    resolution.transactions = Resolve(provider, oursWins, &resolution.loser);
    return resolution;
}

std::vector<TransactionUpdates>
FileNodeConflictsBase::Resolve(const TransactionConflictsProvider& provider, bool oursWins,
                               std::optional<KeyValueUpdate>* keptLoser)
{
    TransactionConflicts conflicts = provider.GetConflicts();
    // The first key alone decides whether the batch is declined. If it is a root pointer key and a
    // later conflict is on another key, GetActiveLayoutConflict throws instead.
    if (conflicts.empty() || !layoutHelper->IsRootPointerKey(conflicts.front().first.key))
    {
        return {};
    }
    TransactionConflict conflict = GetActiveLayoutConflict(std::move(conflicts));
    // A delete was meant to drop the file's data: nothing of the other side is kept.
    if (IsDelete(conflict.first) || IsDelete(conflict.second))
    {
        // With both reset, ChooseSide decides and the delete wins, whichever side it is on. A put
        // that loses to it is then due for a marker, even if the caller asked to have the loser
        // back.
        oursWins = false;
        keptLoser = nullptr;
    }
    if (IsEnabled(LogLevel::Warning))
    {
        Log(LogLevel::Warning,
            "Resolving single conflict in ROOT_SPACE_LAYOUT::SUB_SPACE_ACTIVE key-range");
    }
    TransactionUpdates winners;
    TransactionUpdates gcMarkers;
    if (oursWins)
    {
        if (IsEnabled(LogLevel::Info))
        {
            Log(LogLevel::Info,
                "Resolved root pointer conflict by using our side, written under this node's "
                "write lock: ",
                FormatKeyValueUpdateBrief(conflict.first));
        }
        // ChooseSide is not asked here, so the versions are not compared and the later access day
        // is not carried over. Our unrelated updates come first and Settle appends the winner
        // after them.
        winners = provider.GetOurUpdates(false);
        Settle(conflict.first, conflict.second, winners, gcMarkers, keptLoser);
    }
    else
    {
        const auto [winner, loser] = ChooseSide(conflict);
        Settle(winner, loser, winners, gcMarkers, keptLoser);
    }
    // The markers are pushed even when there are none, so a resolution that was not declined has
    // three entries at fixed positions.
    std::vector<TransactionUpdates> result;
    result.push_back(provider.GetTheirUpdates(false));
    result.push_back(std::move(gcMarkers));
    result.push_back(std::move(winners));
    return result;
}

std::optional<FileId>
FileNodeConflictsBase::ConflictedFile(const TransactionConflictsProvider& provider) const
{
    const TransactionConflicts conflicts = provider.GetConflicts();
    // The same test as in Resolve, so no file is reported exactly when that would decline the
    // batch. Further conflicts are not looked at.
    if (conflicts.empty() || !layoutHelper->IsRootPointerKey(conflicts.front().first.key))
    {
        return std::nullopt;
    }
    return layoutHelper->GetFileId(conflicts.front().first.key);
}

void FileNodeConflictsBase::Settle(const KeyValueUpdate& winner, const KeyValueUpdate& loser,
                                   TransactionUpdates& winners, TransactionUpdates& gcMarkers,
                                   std::optional<KeyValueUpdate>* keptLoser) const
{
    winners.push_back(winner);
    if (IsDelete(loser))
    {
        return;
    }
    const auto parseRoot = [this](const ConstTuple& value) {
        return layoutHelper->ParseRootPointerValue(value);
    };
    const auto losing = ParseOrWarn(*this, loser, parseRoot);
    if (!losing || !*losing)
    {
        return;
    }
    // Stays empty when the winner is a delete, and also when it is a put without a root pointer.
    // The winner then names no object that could be the loser's, and the loser's goes on to be
    // marked.
    std::optional<ObjectLayout::Pointer> winning;
    if (!IsDelete(winner))
    {
        const auto read = ParseOrWarn(*this, winner, parseRoot);
        if (!read)
        {
            // Where the winner points is unknown, perhaps where the loser does: marking would
            // collect an object that may still be in use, while an unmarked one only stays.
            return;
        }
        winning = *read;
    }
    // A shared object must not be marked, since collecting it would take the data away from the
    // winner.
    if (winning && PointsToSamePlace(*winning, **losing))
    {
        return;
    }
    // Without a place for the loser its object is marked; with one the marker is left out, because
    // the caller still wants the data.
    if (keptLoser == nullptr)
    {
        MarkLosingSideForGc(layoutHelper->GetFileId(loser.key), **losing, gcMarkers);
        return;
    }
    *keptLoser = loser;
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Keeping losing side apart from the file: ", PrintedPointer{**losing});
    }
}

void FileNodeConflictsBase::MarkLosingSideForGc(const FileId& id,
                                                const ObjectLayout::Pointer& pointer,
                                                TransactionUpdates& gcMarkers) const
{
    // The marker is a put of an object record keyed by file and pointer. It joins the transaction
    // list like other updates, and no data is removed here.
    KeyValueUpdate marker;
    marker.kind = KeyStoreOperation::Put;
    marker.key = layoutHelper->MakeObjectRecordKey(id, pointer);
    marker.value = layoutHelper->MakeObjectRecordValue(pointer);
    gcMarkers.push_back(std::move(marker));
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Marking losing side for GC: ", PrintedPointer{pointer});
    }
}

FileNodeConflictsBase::Sides FileNodeConflictsBase::ChooseSide(TransactionConflict& conflict) const
{
    // Ours wins through a delete of our own and in no other case. If we put and they delete, their
    // delete wins; if both delete, ours is taken; if both put, theirs is.
    const bool ourWins = IsDelete(conflict.first);
    Sides sides =
        ourWins ? Sides(conflict.first, conflict.second) : Sides(conflict.second, conflict.first);
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Resolved root pointer conflict by using ", ourWins ? "our" : "their",
            " side: ", FormatKeyValueUpdateBrief(sides.first));
    }
    return sides;
}

FileNodeConflicts::FileNodeConflicts(const ObjectLayout::LayoutKvHelperBase* layoutHelper,
                                     const NodeKvHelper* nodeHelper)
    : FileNodeConflictsBase(layoutHelper)
    , nodeHelper(nodeHelper)
{}

FileNodeConflictsBase::Sides FileNodeConflicts::ChooseSide(TransactionConflict& conflict) const
{
    KeyValueUpdate& ours = conflict.first;
    KeyValueUpdate& theirs = conflict.second;
    if (IsDelete(ours))
    {
        if (IsEnabled(LogLevel::Info))
        {
            Log(LogLevel::Info, "Delete operation wins: winner=our");
        }
        return Sides(ours, theirs);
    }
    if (IsDelete(theirs))
    {
        if (IsEnabled(LogLevel::Info))
        {
            Log(LogLevel::Info, "Delete operation wins: winner=their");
        }
        return Sides(theirs, ours);
    }
    Sides sides = ChooseBetweenPuts(conflict);
    // The reference in sides.first points into the conflict, so the new access day reaches the
    // update that Settle records.
    KeepLaterAccess(sides.first, sides.second);
    return sides;
}

FileNodeConflictsBase::Sides
FileNodeConflicts::ChooseBetweenPuts(TransactionConflict& conflict) const
{
    KeyValueUpdate& ours = conflict.first;
    KeyValueUpdate& theirs = conflict.second;
    const auto parseLayout = [this](const ConstTuple& value) {
        return LayoutHelper().ParseLayoutValue(value);
    };
    const std::optional<LayoutInfo> ourInfo = ParseOrWarn(*this, ours, parseLayout);
    const std::optional<LayoutInfo> theirInfo = ParseOrWarn(*this, theirs, parseLayout);
    if (!ourInfo || !theirInfo)
    {
        // A doubt, as a missing root pointer is.
        return Sides(theirs, ours);
    }
    // Throws for a side with both pointers, so from here on each side has at most one of the two.
    ValidateConflict(*ourInfo, *theirInfo);
    // If only our side has a base pointer, it has no root pointer, so the next test gives the win
    // to their side too.
    if (HasBasePointer(*theirInfo))
    {
        return Sides(theirs, ours);
    }
    if (!ourInfo->rootPointer || !theirInfo->rootPointer)
    {
        if (IsEnabled(LogLevel::Warning))
        {
            Log(LogLevel::Warning, "Failed to parse root pointer for conflict resolution");
        }
        return Sides(theirs, ours);
    }
    const Version& ourVersion = ourInfo->rootPointer->ver;
    const Version& theirVersion = theirInfo->rootPointer->ver;
    // Counters are compared only within one node, and ours must be strictly higher. Ours 3:12
    // against theirs 3:9 wins; 3:9 against 3:9 goes to theirs, and so does 3:12 against 4:5,
    // whatever the counters.
    if (ourVersion.GetNodeId() == theirVersion.GetNodeId() &&
        theirVersion.GetCounter() < ourVersion.GetCounter())
    {
        if (IsEnabled(LogLevel::Info))
        {
            Log(LogLevel::Info,
                "Choosing side based on root pointer version: our=", VersionText(ourVersion),
                " their=", VersionText(theirVersion));
        }
        return Sides(ours, theirs);
    }
    return Sides(theirs, ours);
}

void FileNodeConflicts::KeepLaterAccess(KeyValueUpdate& winner, const KeyValueUpdate& loser) const
{
    const NodeKvHelper::MetaBase& meta = nodeHelper->GetMetaHelper();
    const auto parseMetadata = [&meta](const ConstTuple& value) {
        return meta.ParseMetadataValue(value);
    };
    std::optional<FileMetadata> kept = ParseOrWarn(*this, winner, parseMetadata);
    const std::optional<FileMetadata> lost = ParseOrWarn(*this, loser, parseMetadata);
    // Without both days the winner keeps its own: an access day is only a hint for tiering.
    if (kept && lost && kept->tieringData.lastAccessDay < lost->tieringData.lastAccessDay)
    {
        // The whole tiering data moves over, not just the day. With day 100 in the winner and 104
        // in the loser, the winner ends up with the loser's data; with equal days its value stays
        // untouched.
        kept->tieringData = lost->tieringData;
        meta.UpdateMetadataValue(winner.value, *kept);
    }
}

void FileNodeConflicts::ValidateConflict(const LayoutInfo& ours, const LayoutInfo& theirs)
{
    for (const LayoutInfo* info : {&ours, &theirs})
    {
        // Each side is judged alone: a base pointer on one side and a root pointer on the other
        // pass.
        if (HasBasePointer(*info) && info->rootPointer)
        {
            THROW_EXCEPTION(ConflictException("Unsupported conflict in the client"),
                            "Updating the base pointer and root pointer is not supported!");
        }
    }
}
