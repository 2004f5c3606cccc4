/*
 * Turns two conflicting metadata transactions into the list of transactions to apply in their
 * place. ResolveConflict fetches the conflicts and both sides' updates from the provider, reduces
 * each side to a shape and hands the pair to one rule. The rules compare entry ids to tell a clash
 * over a name from two changes to one entry, then either keep both sides, merge two puts of the
 * same entry through IncidentalMerge, move our entry aside through Rename, or let one side win and
 * delete what the loser wrote. Rules that fit nothing more specific end in letting their side win,
 * or in Default.
 */
#include "Metadata/FileSystemConflictsBase.h"

#include "Common/Unicode/ToValidUtf8.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/KeyValueUpdateFormat.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/TransactionConflictsProvider.h"
#include "Metadata/FsCryptoContextBase.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

#include <string_view>
#include <utility>

namespace {

// Added after the whole name, extension included: "a.txt" becomes "a.txt_conflicted".
const char ConflictedSuffix[] = "_conflicted";

using ConflictsResult = std::vector<TransactionUpdates>;

bool IsPutUpdate(const KeyValueUpdate& update)
{
    return update.kind == KeyStoreOperation::Put;
}

// Made here rather than copied: the null version.
KeyValueUpdate GeneratedUpdate(KeyStoreOperation kind, const Tuple& key, const Tuple& value)
{
    KeyValueUpdate update;
    update.kind = kind;
    update.key = key;
    update.value = value;
    return update;
}

// The first put (or delete) of the updates, or null.
const KeyValueUpdate* FirstOfKind(const TransactionUpdates& updates, bool put)
{
    for (const KeyValueUpdate& update : updates)
    {
        // Looks at every update, not only forward records, and returns a pointer into the caller's
        // list, so that list must outlive the result.
        if (IsPutUpdate(update) == put)
        {
            return &update;
        }
    }
    return nullptr;
}

bool HasDelete(const TransactionUpdates& updates)
{
    return FirstOfKind(updates, false) != nullptr;
}

// Keys compare as whole tuples, byte for byte.
bool SameKey(const KeyValueUpdate* left, const KeyValueUpdate* right)
{
    // A missing update equals nothing, not even another missing one, so callers may pass what
    // FirstOfKind returned without checking it.
    if (left == nullptr || right == nullptr || left->key.GetSize() != right->key.GetSize())
    {
        return false;
    }
    return std::string_view(left->key.GetData(), left->key.GetSize()) ==
           std::string_view(right->key.GetData(), right->key.GetSize());
}

void AppendDeleteTransaction(ConflictsResult& result, const KeyValueUpdate& update)
{
    // The kind of the given update is ignored: a put and a delete alike become a delete of the
    // key, in a transaction of its own. The value goes along with it.
    result.push_back({GeneratedUpdate(KeyStoreOperation::Delete, update.key, update.value)});
}

// The puts of a side beside its forward records (from version 11 a created entry's link record):
// they name no entry, so they go wherever the side's entry goes.
void AppendCompanionPuts(TransactionUpdates& transaction, const TransactionUpdates* side)
{
    if (side == nullptr)
    {
        return;
    }
    for (const KeyValueUpdate& update : *side)
    {
        // Deletes are left out, and so are forward records, which the caller has already placed
        // itself, possibly under another key.
        if (IsPutUpdate(update) && !NodeKvHelper::FwdBase::IsFwdKey(update.key))
        {
            transaction.push_back(update);
        }
    }
}

void AppendPutTransactions(ConflictsResult& result, const TransactionUpdates& updates)
{
    for (const KeyValueUpdate& update : updates)
    {
        if (IsPutUpdate(update))
        {
            // One transaction per put, with the deletes dropped. The update is passed on as it
            // came, not rebuilt through GeneratedUpdate.
            result.push_back({update});
        }
    }
}

} // namespace

FileSystemConflictsBase::FileSystemConflictsBase(FsCryptoContextBase* cryptoContext,
                                                 const NodeKvHelper* helpers)
    : Logger("Conflicts.FileSystem")
    , cryptoContext(cryptoContext)
    , helpers(helpers)
{}

FileSystemConflictsBase::~FileSystemConflictsBase() = default;

std::function<bool(const ConstTuple&)> FileSystemConflictsBase::GetConflictFilter() const
{
    // The record kind lies in the key itself: no layout of a version is needed.
    return [](const ConstTuple& key) { return NodeKvHelper::FwdBase::IsFwdKey(key); };
}

FileSystemConflictsBase::SideChange
FileSystemConflictsBase::ClassifySide(const TransactionUpdates& updates)
{
    std::size_t puts = 0;
    std::size_t deletes = 0;
    // Only the directory entries give a side its shape: from version 11 a creation also puts the
    // entry's link record, and counting it would make every creation a shape of no rule, whose
    // default drops our entry.
    for (const KeyValueUpdate& update : updates)
    {
        if (NodeKvHelper::FwdBase::IsFwdKey(update.key))
        {
            // A creation that puts one directory entry and one link record counts as puts 1,
            // deletes 0, and so is a Put. A rename that deletes one entry key and puts another
            // counts 1 and 1, a Move.
            ++(IsPutUpdate(update) ? puts : deletes);
        }
    }
    if (puts == 1 && deletes == 0)
    {
        return SideChange::Put;
    }
    if (puts == 1 && deletes == 1)
    {
        return SideChange::Move;
    }
    if (puts == 0 && deletes == 1)
    {
        return SideChange::Delete;
    }
    return SideChange::None;
}

FileSystemConflictsBase::ConflictCase FileSystemConflictsBase::ClassifyCase(SideChange ours,
                                                                            SideChange theirs)
{
    // Has to be tested first: the last return is reached by elimination and would otherwise take
    // in sides without a shape.
    if (ours == SideChange::None || theirs == SideChange::None)
    {
        return ConflictCase::Other;
    }
    // Makes the case independent of which side did what. Rules that need to know, such as MovePut
    // and MoveDelete, are given one side's change as well.
    const auto either = [&](SideChange one, SideChange other) {
        return (ours == one && theirs == other) || (ours == other && theirs == one);
    };
    if (either(SideChange::Put, SideChange::Put))
    {
        return ConflictCase::PutPut;
    }
    if (either(SideChange::Put, SideChange::Move))
    {
        return ConflictCase::MovePut;
    }
    if (either(SideChange::Put, SideChange::Delete))
    {
        return ConflictCase::PutDelete;
    }
    if (either(SideChange::Move, SideChange::Move))
    {
        return ConflictCase::MoveMove;
    }
    if (either(SideChange::Move, SideChange::Delete))
    {
        return ConflictCase::MoveDelete;
    }
    // With None excluded and the five other pairs tested, two deletes are all that is left.
    return ConflictCase::DeleteDelete;
}

std::vector<TransactionUpdates>
FileSystemConflictsBase::ResolveConflict(const TransactionConflictsProvider& provider)
{
    const TransactionConflicts conflicts = provider.GetConflicts();
    // Every rule starts from the first conflict: without one there is nothing to decide.
    if (conflicts.empty())
    {
        return {};
    }
    // One conflicting key of another kind is enough to decline the whole conflict, since the rules
    // below read the values as forward records.
    for (const TransactionConflict& conflict : conflicts)
    {
        if (!NodeKvHelper::FwdBase::IsFwdKey(conflict.first.key))
        {
            return {};
        }
    }
    const TransactionUpdates ours = provider.GetOurUpdates(true);
    const TransactionUpdates theirs = provider.GetTheirUpdates(true);
    const SideChange ourChange = ClassifySide(ours);
    const SideChange theirChange = ClassifySide(theirs);
    switch (ClassifyCase(ourChange, theirChange))
    {
    case ConflictCase::PutPut:
        return PutPut(conflicts, ours, theirs);
    case ConflictCase::MovePut:
        return MovePut(provider, conflicts, ours, theirs, theirChange);
    case ConflictCase::PutDelete:
    {
        // An empty result is the rule's way of saying that both sides touched the same entry; it
        // cannot be a real outcome, because the side that puts always yields a transaction.
        Result result = TrivialPutDelete(conflicts, ours, theirs);
        return result.empty() ? Default(provider, conflicts, ours, theirs) : result;
    }
    case ConflictCase::MoveMove:
        return MoveMove(provider, conflicts, ours, theirs);
    case ConflictCase::MoveDelete:
        return MoveDelete(provider, conflicts, ours, theirs, ourChange);
    case ConflictCase::DeleteDelete:
    case ConflictCase::Other:
        break;
    }
    return Default(provider, conflicts, ours, theirs);
}

bool FileSystemConflictsBase::LogsAt(int level) const
{
    return IsEnabled(static_cast<LogLevel>(level));
}

FileSystemConflictsBase::ConflictedName
FileSystemConflictsBase::ChooseConflictedName(const TupleKeyStore* store, const FileId& parent,
                                              const std::string& name,
                                              const SecureString& parentKey) const
{
    return ChooseConflictedName(*cryptoContext, store, parent, name, parentKey);
}

FileSystemConflictsBase::ConflictedName FileSystemConflictsBase::ChooseConflictedName(
    FsCryptoContextBase& crypto, const TupleKeyStore* store, const FileId& parent,
    const std::string& name, const SecureString& parentKey)
{
    // The record key depends on the name through its HMAC, so each candidate needs both computed
    // again. The candidate is moved only after it has been hashed.
    const auto make = [&](std::string candidate) {
        ConflictedName chosen;
        chosen.hmac = crypto.ComputeNameHmac(candidate, parentKey);
        chosen.key = NodeKvHelper::FwdBase::MakeKey(parent, chosen.hmac.GetMemRange());
        chosen.name = std::move(candidate);
        return chosen;
    };
    // One key at most: the copy the store hands back while its own fiber awaits us stays small.
    const auto taken = [store](const Tuple& key) {
        return store != nullptr && store
                                       ->GetIterator(KeyRangeQuery::FromRange(
                                           KvHelperSupport::MakeSingleKeyRange(key), 1))
                                       ->IsValid();
    };
    ConflictedName chosen = make(name + ConflictedSuffix);
    // For "notes" the candidates are "notes_conflicted", "notes_conflicted2", "notes_conflicted3"
    // and so on until a key is free. Without a store nothing counts as taken and the first one is
    // used.
    for (unsigned counter = 2; taken(chosen.key); ++counter)
    {
        chosen = make(name + ConflictedSuffix + std::to_string(counter));
    }
    return chosen;
}

FileId FileSystemConflictsBase::EntryIdOf(const KeyValueUpdate& update) const
{
    // Reads the value even when the update is a delete, so a delete has to carry the record it
    // removes for the comparisons of entries to work.
    return helpers->GetFwdHelper().GetEntryId(update.value);
}

bool FileSystemConflictsBase::DifferentEntries(const TransactionConflict& conflict) const
{
    return EntryIdOf(conflict.first) != EntryIdOf(conflict.second);
}

std::optional<KeyValue>
FileSystemConflictsBase::IncidentalMerge(const TransactionConflict& conflict) const
{
    const KeyValueUpdate& ours = conflict.first;
    const KeyValueUpdate& theirs = conflict.second;
    // A delete on either side leaves nothing to merge; callers rely on this and pass conflicts of
    // any kind.
    if (!IsPutUpdate(ours) || !IsPutUpdate(theirs))
    {
        return std::nullopt;
    }
    FileId parent;
    FsManager::EntryKey ourEntry;
    FsManager::EntryKey theirEntry;
    std::string name;
    std::string ourTarget;
    std::string theirTarget;
    // Both updates are parsed in full, so a record that fails its HMAC check throws here instead
    // of being merged. Parent and name are written twice and not used, as only the entries and
    // targets matter.
    ParsePathKeyValue(ours.key, ours.value, &parent, &ourEntry, &name, &ourTarget);
    ParsePathKeyValue(theirs.key, theirs.value, &parent, &theirEntry, &name, &theirTarget);
    // The link targets are compared after ToValidUtf8, so targets that differ only in bytes it
    // maps to the same text still count as equal.
    if (ourEntry.fileId != theirEntry.fileId || ourEntry.type != theirEntry.type ||
        ToValidUtf8(ourTarget) != ToValidUtf8(theirTarget))
    {
        return std::nullopt;
    }
    // Their record is kept with its encrypted fields, and only the shared flag may change: ours
    // shared and theirs not gives a shared entry, so neither side's sharing is lost.
    KeyValue merged(theirs.key, theirs.value);
    helpers->GetFwdHelper().SetShared(merged.value, ourEntry.shared || theirEntry.shared);
    if (LogsAt(6))
    {
        Log(LogLevel::Info, "Using their value in incidental conflict for ", theirs.key.ToString());
    }
    return merged;
}

FileSystemConflictsBase::Result FileSystemConflictsBase::Rename(const NameConflict& conflict) const
{
    // Their entry keeps the contested name and its transaction comes first; ours follows under the
    // new name. Each side's further update, the delete of a move's source, stays in the
    // transaction of its own entry.
    TransactionUpdates theirTransaction{
        GeneratedUpdate(KeyStoreOperation::Put, conflict.theirs.key, conflict.theirs.value)};
    if (conflict.theirFurther != nullptr)
    {
        theirTransaction.push_back(*conflict.theirFurther);
    }
    AppendCompanionPuts(theirTransaction, conflict.theirSide);
    // May throw from the parse or the encryption; nothing has been returned by then, so the
    // conflict as a whole stays unresolved.
    const KeyValue renamed = MakeConflictedEntry(conflict.ours.key, conflict.ours.value);
    TransactionUpdates ourTransaction{
        GeneratedUpdate(KeyStoreOperation::Put, renamed.key, renamed.value)};
    if (conflict.ourFurther != nullptr)
    {
        ourTransaction.push_back(*conflict.ourFurther);
    }
    AppendCompanionPuts(ourTransaction, conflict.ourSide);
    if (LogsAt(6))
    {
        Log(LogLevel::Info, "Resolved conflicting names by creating _conflicted entry");
    }
    return {std::move(theirTransaction), std::move(ourTransaction)};
}

void FileSystemConflictsBase::TransferShared(const KeyValueUpdate& ours,
                                             KeyValueUpdate& winning) const
{
    const NodeKvHelper::FwdBase& fwd = helpers->GetFwdHelper();
    // The checks on kind and key come before the ids are read, because GetEntryId expects the
    // value of a forward record. Callers can therefore offer every pair of updates.
    if (!IsPutUpdate(ours) || !IsPutUpdate(winning) || !NodeKvHelper::FwdBase::IsFwdKey(ours.key) ||
        !NodeKvHelper::FwdBase::IsFwdKey(winning.key) ||
        fwd.GetEntryId(ours.value) != fwd.GetEntryId(winning.value) || !fwd.IsShared(ours.value))
    {
        return;
    }
    fwd.SetShared(winning.value, true);
    if (LogsAt(6))
    {
        Log(LogLevel::Info, "On detected conflict transfering shared flag on winning side: ",
            FormatKeyValueUpdate(winning));
    }
}

FileSystemConflictsBase::Result FileSystemConflictsBase::Default(
    const TransactionConflictsProvider& provider, const TransactionConflicts& conflicts,
    const TransactionUpdates& ours, const TransactionUpdates& theirs) const
{
    // A side with a delete beats one without: if we delete an entry they only put, we win. With
    // deletes on both sides, or on neither, their side wins.
    const bool oursWins = HasDelete(ours) && !HasDelete(theirs);
    if (LogsAt(6))
    {
        if (oursWins)
        {
            Log(LogLevel::Info, "Resolved default conflict by using our side: ",
                FormatKeyValueUpdate(conflicts.front().first));
        }
        else
        {
            Log(LogLevel::Info, "Resolved default conflict by using their side: ",
                FormatKeyValueUpdate(conflicts.front().second));
        }
    }
    Result result{oursWins ? ours : theirs};
    // The winner's updates are applied unchanged as one transaction, followed by a delete for each
    // of the loser's updates fetched here.
    for (const KeyValueUpdate& loser :
         oursWins ? provider.GetTheirUpdates(false) : provider.GetOurUpdates(false))
    {
        AppendDeleteTransaction(result, loser);
    }
    return result;
}

FileSystemConflictsBase::Result FileSystemConflictsBase::PutsOfBothSides(
    const TransactionUpdates& ours, const TransactionUpdates& theirs, const char* logLine) const
{
    Result result;
    AppendPutTransactions(result, ours);
    AppendPutTransactions(result, theirs);
    if (LogsAt(6))
    {
        Log(LogLevel::Info, logLine);
    }
    return result;
}

FileSystemConflictsBase::Result
FileSystemConflictsBase::PutPut(const TransactionConflicts& conflicts,
                                const TransactionUpdates& ours,
                                const TransactionUpdates& theirs) const
{
    // Both sides created or rewrote the same entry under one name: one record is enough. Otherwise
    // two entries want the same name and ours is renamed.
    if (std::optional<KeyValue> merged = IncidentalMerge(conflicts.front()))
    {
        return {{GeneratedUpdate(KeyStoreOperation::Put, merged->key, merged->value)}};
    }
    return Rename(
        {conflicts.front().first, conflicts.front().second, nullptr, nullptr, &ours, &theirs});
}

FileSystemConflictsBase::Result
FileSystemConflictsBase::TrivialPutDelete(const TransactionConflicts& conflicts,
                                          const TransactionUpdates& ours,
                                          const TransactionUpdates& theirs) const
{
    // Say we delete entry X under a name where they put entry Y. The ids differ, so the delete
    // says nothing about Y, and keeping only the puts leaves Y in place. With equal ids the caller
    // falls back to Default.
    if (!DifferentEntries(conflicts.front()))
    {
        return {};
    }
    return PutsOfBothSides(ours, theirs,
                           "Resolved trivial put-delete conflict by keeping updates from sides");
}

FileSystemConflictsBase::Result FileSystemConflictsBase::MoveDelete(
    const TransactionConflictsProvider& provider, const TransactionConflicts& conflicts,
    const TransactionUpdates& ours, const TransactionUpdates& theirs, SideChange ourChange) const
{
    const bool weMove = ourChange == SideChange::Move;
    // The delete was aimed at another entry than the one being moved, so the move's own put and
    // delete are enough.
    if (DifferentEntries(conflicts.front()))
    {
        if (LogsAt(7))
        {
            Log(LogLevel::Debug,
                "Resolved a trivial move-delete conflict by keeping the move updates");
        }
        return {weMove ? ours : theirs};
    }
    // For the same entry the delete wins. If we move X from a to b while they delete it at a,
    // their delete removes a, and the loop turns our put of b into a delete, so X does not live on
    // under its new name.
    Result result{weMove ? theirs : ours};
    for (const KeyValueUpdate& update :
         weMove ? provider.GetOurUpdates(false) : provider.GetTheirUpdates(false))
    {
        AppendDeleteTransaction(result, update);
    }
    if (LogsAt(6))
    {
        Log(LogLevel::Info, "Resolved move-delete conflict by deleting (winning side is ",
            weMove ? "theirs" : "ours", ").");
    }
    return result;
}

FileSystemConflictsBase::Result FileSystemConflictsBase::MovePut(
    const TransactionConflictsProvider& provider, const TransactionConflicts& conflicts,
    const TransactionUpdates& ours, const TransactionUpdates& theirs, SideChange theirChange) const
{
    const TransactionConflict& first = conflicts.front();
    const bool bothPut = IsPutUpdate(first.first) && IsPutUpdate(first.second);
    // Say we move X from p to q while they put Y at p. Both puts are kept, giving q = X and p = Y;
    // our delete of p is dropped, as it would take Y away.
    if (!bothPut && DifferentEntries(first))
    {
        return PutsOfBothSides(ours, theirs,
                               "Resolved trivial move-put conflict by keeping updates from sides");
    }
    if (bothPut)
    {
        const TransactionUpdates ourRest = provider.GetOurUpdates(false);
        const TransactionUpdates theirRest = provider.GetTheirUpdates(false);
        const KeyValueUpdate* ourDelete = FirstOfKind(ourRest, false);
        const KeyValueUpdate* theirDelete = FirstOfKind(theirRest, false);
        if (DifferentEntries(first))
        {
            // The source of the move is still deleted: whichever side moved passes its delete
            // along, and the other side's pointer is null.
            return Rename({first.first, first.second, ourDelete, theirDelete, &ours, &theirs});
        }
        // The same file id with another type or link target merges to nothing: rather than
        // guess a record, their side wins below.
        if (std::optional<KeyValue> merged = IncidentalMerge(first))
        {
            TransactionUpdates transaction{
                GeneratedUpdate(KeyStoreOperation::Put, merged->key, merged->value)};
            // Only one side is a move here, so at most one of the two deletes exists. Without it
            // the entry would stay under its old name as well as the new one.
            const KeyValueUpdate* kept = ourDelete != nullptr ? ourDelete : theirDelete;
            if (kept != nullptr)
            {
                transaction.push_back(*kept);
            }
            if (LogsAt(6))
            {
                Log(LogLevel::Info, "Resolved a move-put same id conflict by keeping ",
                    ourDelete != nullptr ? "our delete." : "their delete.");
            }
            return {std::move(transaction)};
        }
    }
    // Reached when the first conflict is a put against a delete of the same entry, or when the
    // merge failed. Their side wins, but if our put had marked the entry shared, their put of it
    // gets the flag too, so a move does not undo the sharing.
    TransactionUpdates winning = theirs;
    for (KeyValueUpdate& update : winning)
    {
        for (const KeyValueUpdate& ourUpdate : ours)
        {
            TransferShared(ourUpdate, update);
        }
    }
    Result result{std::move(winning)};
    for (const KeyValueUpdate& update : provider.GetOurUpdates(false))
    {
        AppendDeleteTransaction(result, update);
    }
    if (LogsAt(6))
    {
        Log(LogLevel::Info,
            "Resolved move-put conflict by getting their updates (winning operation is ",
            theirChange == SideChange::Move ? "move" : "put", ").");
    }
    return result;
}

FileSystemConflictsBase::Result FileSystemConflictsBase::MoveMove(
    const TransactionConflictsProvider& provider, const TransactionConflicts& conflicts,
    const TransactionUpdates& ours, const TransactionUpdates& theirs) const
{
    const TransactionConflict& first = conflicts.front();
    // Both sides are moves, so each has a put and a delete and none of these four pointers is
    // null; they point into ours and theirs.
    const KeyValueUpdate* ourPut = FirstOfKind(ours, true);
    const KeyValueUpdate* ourDelete = FirstOfKind(ours, false);
    const KeyValueUpdate* theirPut = FirstOfKind(theirs, true);
    const KeyValueUpdate* theirDelete = FirstOfKind(theirs, false);
    const bool sameSource = SameKey(ourDelete, theirDelete);
    const bool ourSourceTheirTarget = SameKey(ourDelete, theirPut);
    const bool ourTargetTheirSource = SameKey(ourPut, theirDelete);
    const bool sameTarget = SameKey(ourPut, theirPut);

    // Different entries that do not want the same target can both move. This takes a common
    // source, or a swap: X from a to b against Y from b to a. If only one source is the other's
    // target, the moves form a chain, which is handled further down.
    if (DifferentEntries(first) && !sameTarget &&
        (sameSource || ourSourceTheirTarget == ourTargetTheirSource))
    {
        TransactionUpdates theirTransaction;
        // With a single conflict the source of their move still has to be deleted. In a swap both
        // keys are conflicts and both are written by puts, so a delete would remove an entry just
        // moved there.
        if (conflicts.size() == 1)
        {
            theirTransaction.push_back(*theirDelete);
        }
        theirTransaction.push_back(*theirPut);
        if (LogsAt(6))
        {
            Log(LogLevel::Info,
                "Resolved a trivial move conflict by keeping updates from both sides");
        }
        return {{*ourPut}, std::move(theirTransaction)};
    }

    if (conflicts.size() >= 2)
    {
        // The contested key is the one our side puts; the other conflict then holds our delete.
        // The provider may list them in either order.
        const bool firstIsOurDelete = !IsPutUpdate(first.first);
        const TransactionConflict& contested = firstIsOurDelete ? conflicts[1] : conflicts[0];
        const TransactionConflict& other = firstIsOurDelete ? conflicts[0] : conflicts[1];
        if (std::optional<KeyValue> merged = IncidentalMerge(contested))
        {
            return {
                {GeneratedUpdate(KeyStoreOperation::Put, merged->key, merged->value), other.first}};
        }
        // A put against a delete means the moves cross rather than share their source and target,
        // so there is no common name to settle by renaming.
        if (IsPutUpdate(first.first) != IsPutUpdate(first.second))
        {
            if (LogsAt(6))
            {
                Log(LogLevel::Info, "Resolved move conflict using their side.");
            }
            return {theirs};
        }
        // Both moves go from the same source to the same target with records that do not merge.
        // The two deletes of the source travel with the entries.
        return Rename({contested.first, contested.second, &other.first, &other.second});
    }

    // From here on there is exactly one conflict. The deletes are compared because they hold the
    // entries as they were before the moves.
    const bool sameMovedEntry = EntryIdOf(*ourDelete) == EntryIdOf(*theirDelete);
    if (sameTarget)
    {
        const TransactionUpdates ourRest = provider.GetOurUpdates(false);
        const TransactionUpdates theirRest = provider.GetTheirUpdates(false);
        const KeyValueUpdate* ourRestDelete = FirstOfKind(ourRest, false);
        const KeyValueUpdate* theirRestDelete = FirstOfKind(theirRest, false);
        // Two entries were moved to one name: theirs gets it, ours is renamed, and each source is
        // deleted together with its entry.
        if (!sameMovedEntry)
        {
            return Rename({first.first, first.second, ourRestDelete, theirRestDelete});
        }
        if (std::optional<KeyValue> merged = IncidentalMerge(first))
        {
            TransactionUpdates transaction{
                GeneratedUpdate(KeyStoreOperation::Put, merged->key, merged->value)};
            // One entry reached the same target from both sides, so one merged put remains and
            // both sources are cleared, theirs along with the put and ours in a transaction of its
            // own.
            if (theirRestDelete != nullptr)
            {
                transaction.push_back(*theirRestDelete);
            }
            Result result{std::move(transaction)};
            if (ourRestDelete != nullptr)
            {
                result.push_back({*ourRestDelete});
            }
            if (LogsAt(6))
            {
                Log(LogLevel::Info, "Resolved move conflict (to same target) by using both sides "
                                    "and incidental conflict resolution");
            }
            return result;
        }
        if (LogsAt(6))
        {
            Log(LogLevel::Info, "Resolved move conflict (to same target) by getting their updates");
        }
        return {theirs};
    }

    // The chain: we move X from a to b while they move Y from b to c. The result is {put b = X,
    // delete a} and {put c = Y}. Their delete of b is left out, since b now belongs to X. The
    // mirrored chain keeps their delete and drops ours.
    if (!sameMovedEntry && !sameSource)
    {
        TransactionUpdates ourTransaction{*ourPut};
        TransactionUpdates theirTransaction{*theirPut};
        if (ourSourceTheirTarget)
        {
            theirTransaction.push_back(*theirDelete);
        }
        if (ourTargetTheirSource)
        {
            ourTransaction.push_back(*ourDelete);
        }
        if (LogsAt(6))
        {
            Log(LogLevel::Info, "Resolved move conflict (different source and destination, but "
                                "with equal our src and their dst or vice versa)");
        }
        return {std::move(ourTransaction), std::move(theirTransaction)};
    }

    // One entry, or one source, was moved to two different targets, and only their target may
    // remain. If we moved a to b and they moved a to c, the result is their transaction and then a
    // delete of b.
    Result result{theirs};
    for (const KeyValueUpdate& update : provider.GetOurUpdates(false))
    {
        // Only our puts need undoing; our delete gets no transaction of its own.
        if (IsPutUpdate(update))
        {
            AppendDeleteTransaction(result, update);
        }
    }
    if (LogsAt(6))
    {
        Log(LogLevel::Info,
            "Resolved move conflict (to different targets) by getting their updates and deleting "
            "ours");
    }
    return result;
}
