/*
 * Settles conflicts over path and file attribute records by trying three ways in turn. Conflicts
 * in which both sides wrote the same thing take their value; a single one left over is tried as a
 * clash of names, which renames our entry; whatever else remains is settled by letting one side's
 * whole batch win and deleting the keys of the other. All three append to one result list, so
 * earlier updates stay ahead of later ones, and the list goes out as one transaction. Updates
 * added here carry the default version, not the one they came with.
 */
#include "Metadata/V3/FileSystemConflicts.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Unicode/ToValidUtf8.h"
#include "KeyStore/Common/KeyValueUpdateFormat.h"
#include "MetaStore/Common/ConflictException.h"
#include "Metadata/KvHelpers/FileAttributeKvHelperWrapperBase.h"

#include <utility>

namespace V3 {

namespace {

constexpr const char* ConflictedSuffix = "_conflicted";

bool BothPut(const TransactionConflict& conflict)
{
    return conflict.first.kind == KeyStoreOperation::Put &&
           conflict.second.kind == KeyStoreOperation::Put;
}

KeyValueUpdate Unversioned(KeyValueUpdate update)
{
    update.version = Version();
    return update;
}

KeyValueUpdate Put(Tuple key, Tuple value)
{
    return KeyValueUpdate{KeyStoreOperation::Put, std::move(key), std::move(value), Version()};
}

// Names are compared after conversion, so two byte strings that convert to the same valid UTF-8
// count as one name.
bool SameName(const std::string& left, const std::string& right)
{
    return ToValidUtf8(left) == ToValidUtf8(right);
}

} // namespace

FileSystemConflicts::FileSystemConflicts(const PathKvHelperWrapper* pathHelper,
                                         const FileAttributeKvHelperWrapperBase* attributeHelper)
    : Logger("Conflicts.FileSystem")
    , pathHelper(pathHelper)
    , attributeHelper(attributeHelper)
{}

std::vector<TransactionUpdates>
FileSystemConflicts::ResolveConflict(const TransactionConflictsProvider& provider)
{
    const TransactionConflicts conflicts = provider.GetConflicts();
    if (conflicts.empty())
    {
        return {};
    }
    // Only the first conflict's key decides whether the batch is taken; later ones that are not
    // path records can only be settled by the default resolution.
    const ConstTuple& firstKey = conflicts.front().first.key;
    if (!pathHelper->IsPathKey(firstKey) && !attributeHelper->IsAttributeKey(firstKey))
    {
        return {};
    }
    TransactionUpdates result;
    const TransactionConflicts remaining = ResolveIncidentalConflicts(conflicts, result);
    // The size is tested first, so two or more leftovers never reach the renaming. With three
    // conflicts of which two are incidental, the third is tried as a name clash; with one
    // incidental, the two others go to the default.
    if (!remaining.empty() &&
        !(remaining.size() == 1 && ResolveNameConflict(provider, remaining.front(), result)))
    {
        // The first conflict is passed for the log line only and may be one already settled as
        // incidental; the winner is chosen from the whole of our updates.
        ResolveDefault(provider, conflicts.front(), result);
    }
    std::vector<TransactionUpdates> resolved;
    resolved.push_back(std::move(result));
    return resolved;
}

std::function<bool(const ConstTuple&)> FileSystemConflicts::GetConflictFilter() const
{
    return pathHelper->PathSpaceFilter();
}

TransactionConflicts
FileSystemConflicts::ResolveIncidentalConflicts(const TransactionConflicts& conflicts,
                                                TransactionUpdates& result) const
{
    TransactionConflicts remaining;
    for (const TransactionConflict& conflict : conflicts)
    {
        // The checks run left to right: values are parsed only for path records that both sides
        // put, as a delete has no entry to compare.
        if (pathHelper->IsPathKey(conflict.first.key) && BothPut(conflict) &&
            IsIncidental(conflict.first, conflict.second))
        {
            result.push_back(Unversioned(conflict.second));
            if (IsEnabled(LogLevel::Info))
            {
                Log(LogLevel::Info, "Using their value in incidental conflict for ",
                    conflict.first.key);
            }
            continue;
        }
        remaining.push_back(conflict);
    }
    return remaining;
}

bool FileSystemConflicts::IsIncidental(const KeyValueUpdate& ours,
                                       const KeyValueUpdate& theirs) const
{
    switch (pathHelper->GetRecordType(ours.key))
    {
    case PathKvHelper::FwdRecord:
    {
        FileId ourParent;
        FileId theirParent;
        std::string ourName;
        std::string theirName;
        FsManager::EntryKey ourEntry;
        FsManager::EntryKey theirEntry;
        pathHelper->ParseFwdKeyValue(ours.key, ours.value, ourParent, ourName, ourEntry);
        pathHelper->ParseFwdKeyValue(theirs.key, theirs.value, theirParent, theirName, theirEntry);
        // The entry's id and type must match too: the same name for two different files is a real
        // clash, left for the renaming.
        return ourParent == theirParent && SameName(ourName, theirName) &&
               ourEntry.fileId == theirEntry.fileId && ourEntry.type == theirEntry.type;
    }
    case PathKvHelper::BwdRecord:
    {
        FileId ourParent;
        FileId theirParent;
        std::string ourName;
        std::string theirName;
        FsManager::EntryKey ourEntry;
        FsManager::EntryKey theirEntry;
        PathKvHelperWrapper::SharedToList ourSharedTo;
        PathKvHelperWrapper::SharedToList theirSharedTo;
        pathHelper->ParseBwdKeyValue(ours.key, ours.value, ourEntry, ourParent, ourName,
                                     &ourSharedTo);
        pathHelper->ParseBwdKeyValue(theirs.key, theirs.value, theirEntry, theirParent, theirName,
                                     &theirSharedTo);
        // Sharing lists and forward keys count here, so records that differ only in the key are
        // not treated as the same.
        return ourParent == theirParent && SameName(ourName, theirName) &&
               ourSharedTo == theirSharedTo && ourEntry.fwdKey == theirEntry.fwdKey;
    }
    case PathKvHelper::LinkRecord:
    {
        FsManager::EntryKey ourEntry;
        FsManager::EntryKey theirEntry;
        OptionalParentId ourParent;
        OptionalParentId theirParent;
        std::string ourTarget;
        std::string theirTarget;
        pathHelper->ParseLinkKeyValue(ours.key, ours.value, ourEntry, ourParent, ourTarget);
        pathHelper->ParseLinkKeyValue(theirs.key, theirs.value, theirEntry, theirParent,
                                      theirTarget);
        return ourEntry.fileId == theirEntry.fileId && SameName(ourTarget, theirTarget);
    }
    default:
        return false;
    }
}

bool FileSystemConflicts::ResolveNameConflict(const TransactionConflictsProvider& provider,
                                              const TransactionConflict& conflict,
                                              TransactionUpdates& result) const
{
    // Renaming needs two puts on a forward key; a delete on either side leaves no second entry to
    // keep.
    if (!pathHelper->IsFwdKey(conflict.first.key) || !BothPut(conflict))
    {
        return false;
    }
    FileId parent;
    std::string name;
    FsManager::EntryKey entry;
    pathHelper->ParseFwdKeyValue(conflict.first.key, conflict.first.value, parent, name, entry);

    // Built aside: a missing backward record must leave no half of the renaming behind.
    TransactionUpdates renamed;
    renamed.push_back(Put(conflict.second.key, conflict.second.value));
    FsManager::EntryKey stored;
    PathKvHelperWrapper::SharedToList sharedTo;
    FindOurBwdRecord(provider, entry.fileId, stored, sharedTo);
    // The forward record carries no key: the entry's own comes from its backward record, which
    // must wrap the same key again or the entry and everything below it become unreadable.
    entry.fwdKey = stored.fwdKey;

    // The suffix goes at the very end, after any extension: "notes.txt" becomes
    // "notes.txt_conflicted".
    const std::string newName = name + ConflictedSuffix;
    renamed.push_back(Put(pathHelper->MakeFwdKey(parent, newName),
                          pathHelper->MakeFwdValue(parent, newName, entry)));
    for (KeyValueUpdate& update : provider.GetTheirUpdates(false))
    {
        renamed.push_back(Unversioned(std::move(update)));
    }
    // The backward record's key is built from the file id, so it stays the same while the value is
    // rewritten with the new name; parent and sharing list are carried over. It must agree with
    // the new forward record, or the entry's two records would name it differently.
    renamed.push_back(Put(pathHelper->MakeBwdKey(entry.fileId),
                          pathHelper->MakeBwdValue(entry, parent, newName, sharedTo)));
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Resolved name conflict by renaming our entry (", entry.fileId,
            ") to '_conflicted'");
    }
    std::move(renamed.begin(), renamed.end(), std::back_inserter(result));
    return true;
}

// The scan stops at the first backward record of this entry, and running out of updates throws, so
// a normal return means that a matching record was parsed into entryKey and sharedTo.
void FileSystemConflicts::FindOurBwdRecord(const TransactionConflictsProvider& provider,
                                           const FileId& entry, FsManager::EntryKey& entryKey,
                                           PathKvHelperWrapper::SharedToList& sharedTo) const
{
    for (const KeyValueUpdate& update : provider.GetOurUpdates(true))
    {
        if (!pathHelper->IsBwdKey(update.key))
        {
            continue;
        }
        FileId id;
        pathHelper->ParseBwdKey(update.key, id);
        if (id != entry)
        {
            continue;
        }
        FileId parent;
        std::string name;
        pathHelper->ParseBwdKeyValue(update.key, update.value, entryKey, parent, name, &sharedTo);
        return;
    }
    THROW_EXCEPTION(ConflictException("Unsupported conflict in the path manager."),
                    "Trying to resolve conflict in PATH_FWD space but no PATH_BWD key could be "
                    "found in the same update batch!");
}

void FileSystemConflicts::ResolveDefault(const TransactionConflictsProvider& provider,
                                         const TransactionConflict& first,
                                         TransactionUpdates& result) const
{
    TransactionUpdates ours = provider.GetOurUpdates(true);
    TransactionUpdates theirs = provider.GetTheirUpdates(true);
    const bool ourWins = ChooseDefaultWinner(ours);
    if (IsEnabled(LogLevel::Info))
    {
        // The brief form: values hold encrypted names and wrapped keys.
        Log(LogLevel::Info,
            ourWins ? "Resolved default conflict by using our side: "
                    : "Resolved default conflict by using their side: ",
            FormatKeyValueUpdateBrief(ourWins ? first.first : first.second));
    }
    const TransactionUpdates& winner = ourWins ? ours : theirs;
    const TransactionUpdates& loser = ourWins ? theirs : ours;
    // Deletes for the loser's keys go in before the winner's updates: for a key that both sides
    // wrote, the list then holds the delete first and the winner's update last. In the other order
    // the delete would follow the value that should stay.
    for (const KeyValueUpdate& update : loser)
    {
        result.push_back(KeyValueUpdate{KeyStoreOperation::Delete, update.key, Tuple(), Version()});
    }
    for (const KeyValueUpdate& update : winner)
    {
        result.push_back(Unversioned(update));
    }
}

// Ours wins when our updates delete at least one backward record, whatever theirs do; an empty
// batch of ours gives false, so theirs wins. Deleting a forward record alone is not enough.
bool FileSystemConflicts::ChooseDefaultWinner(const TransactionUpdates& ours)
{
    for (const KeyValueUpdate& update : ours)
    {
        if (update.kind == KeyStoreOperation::Delete && PathKvHelper::IsBwdKey(update.key))
        {
            return true;
        }
    }
    return false;
}

} // namespace V3
