#pragma once

#include "Common/FileId/FileId.h"
#include "Common/Log/Logger.h"
#include "MetaStore/Common/ResolutionStrategy.h"
#include "Metadata/FsManagerEntryKey.h"
#include "Metadata/KvHelpers/V3/PathKvHelperWrapper.h"

#include <functional>
#include <string>
#include <vector>

class FileAttributeKvHelperWrapperBase;

namespace V3 {

// The resolution of two clients' conflicting transactions on the path records of a version-3
// filespace. Pairs where both sides wrote the same record (decrypted and compared) take their
// value; one remaining clash of a forward record, both sides having created an entry under one
// name in one directory, keeps theirs under the name and ours under the name followed by
// "_conflicted", its backward record rebuilt to match; anything else keeps one side whole: ours
// when our transaction deleted an entry, theirs otherwise, and every key the other side wrote
// is deleted. Every update returned carries the zero version. Logs to "Conflicts.FileSystem".
//
// Both helpers are borrowed and must outlive the strategy. Never writes to the store; keeps no
// state between calls; runs on the file-system actor's fiber.
class FileSystemConflicts : public Logger, public ResolutionStrategy
{
public:
    FileSystemConflicts(const PathKvHelperWrapper* pathHelper,
                        const FileAttributeKvHelperWrapperBase* attributeHelper);

    // Empty when the first conflicting key is neither a path key nor a version-3 attribute key,
    // so another strategy decides; otherwise exactly one transaction. Decoding failures leave it
    // (CryptoException "HMAC mismatch." for a name that does not hash to its key), as does
    // ConflictException "Unsupported conflict in the path manager." for a clash of names whose
    // backward record is not in our transaction; nothing is returned then.
    std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) override;
    // Every key of the path records.
    std::function<bool(const ConstTuple&)> GetConflictFilter() const override;

private:
    // Appends their update of every pair where both sides put the same decrypted record and
    // returns the pairs that remain.
    TransactionConflicts ResolveIncidentalConflicts(const TransactionConflicts& conflicts,
                                                    TransactionUpdates& result) const;
    bool IsIncidental(const KeyValueUpdate& ours, const KeyValueUpdate& theirs) const;
    // False when the clash is not one of names (the result is then untouched).
    bool ResolveNameConflict(const TransactionConflictsProvider& provider,
                             const TransactionConflict& conflict, TransactionUpdates& result) const;
    void FindOurBwdRecord(const TransactionConflictsProvider& provider, const FileId& entry,
                          FsManager::EntryKey& entryKey,
                          PathKvHelperWrapper::SharedToList& sharedTo) const;
    void ResolveDefault(const TransactionConflictsProvider& provider,
                        const TransactionConflict& first, TransactionUpdates& result) const;
    static bool ChooseDefaultWinner(const TransactionUpdates& ours);

    const PathKvHelperWrapper* pathHelper;
    const FileAttributeKvHelperWrapperBase* attributeHelper;
};

} // namespace V3
