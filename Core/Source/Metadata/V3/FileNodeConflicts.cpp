/*
 * Settles a conflict over a file's global metadata record by picking one side's update whole; the
 * two values are never merged. The batch is first checked for a key this strategy handles and then
 * for its size, so a batch that starts with another key is declined even when it holds several
 * conflicts.
 */
#include "Metadata/V3/FileNodeConflicts.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "KeyStore/Common/KeyValueUpdateFormat.h"
#include "MetaStore/Common/ConflictException.h"
#include "Metadata/KvHelpers/FileMetadataKvHelperBase.h"

#include <utility>

namespace V3 {

FileNodeConflicts::FileNodeConflicts(const FileMetadataKvHelperBase* fileMetadataHelper)
    : Logger("Conflicts.FileNode")
    , fileMetadataHelper(fileMetadataHelper)
{}

std::vector<TransactionUpdates>
FileNodeConflicts::ResolveConflict(const TransactionConflictsProvider& provider)
{
    TransactionConflicts conflicts = provider.GetConflicts();
    if (conflicts.empty() || !fileMetadataHelper->IsGlobalMetadataKey(conflicts.front().first.key))
    {
        return {};
    }
    if (conflicts.size() > 1)
    {
        THROW_EXCEPTION(ConflictException("Unsupported conflict in the filestore."),
                        static_cast<std::uint64_t>(conflicts.size()));
    }
    TransactionConflict& conflict = conflicts.front();
    // Only our side's kind is looked at: our delete against their put gives ours, our put against
    // their delete gives theirs, and two deletes give ours.
    const bool ourWins = conflict.first.kind != KeyStoreOperation::Put;
    // The update is moved out of the conflict, so from here on the log must read the winner and
    // not the conflict.
    KeyValueUpdate winner = std::move(ourWins ? conflict.first : conflict.second);
    winner.version = Version();
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info,
            ourWins ? "Resolved file metadata conflict by using our side: "
                    : "Resolved file metadata conflict by using their side: ",
            FormatKeyValueUpdateBrief(winner));
    }
    TransactionUpdates kept;
    kept.push_back(std::move(winner));
    std::vector<TransactionUpdates> result;
    result.push_back(std::move(kept));
    return result;
}

std::function<bool(const ConstTuple&)> FileNodeConflicts::GetConflictFilter() const
{
    return {};
}

} // namespace V3
