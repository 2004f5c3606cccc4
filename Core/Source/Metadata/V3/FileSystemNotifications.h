#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "MetaStore/Common/MetaStoreRemoteUpdate.h"
#include "Metadata/FsNotification.h"

#include <functional>
#include <memory>
#include <vector>

class BasicTypesKvHelperBase;
class FileMetadataKvHelperBase;

namespace V3 {

class PathKvHelperWrapper;

// Other clients' changes of a version-3 filespace as file notifications: the notification filter
// and the notifications of one batch of remote updates, which the version-3 file-system manager
// serves. A rename arrives as a backward put (its previous value present) with the forward delete
// of the old name and the forward put of the new one, and is told as one move; every backward
// delete of a batch tells that its entry is gone.
//
// The helpers are borrowed and must outlive this object: the path wrapper decrypts the forward
// records, the metadata helper recognises global metadata keys, and the statistics helper (key
// stack 1) reads counter values. Runs on the file-system actor's fiber; keeps no state.
class FileSystemNotifications
{
public:
    FileSystemNotifications(const PathKvHelperWrapper* pathHelper,
                            const FileMetadataKvHelperBase* metadataHelper,
                            const BasicTypesKvHelperBase* statsHelper);

    // True for statistics, version-3 attributes, global metadata, forward and backward path
    // records and object records; link records and local metadata give no notification. The
    // predicate holds its own bounds and may outlive this object.
    std::function<bool(const ConstTuple&)> GetNotificationFilter() const;

    // In this order: the move (when the batch holds one), one entry-gone notification per
    // backward delete, then the notifications of the remaining updates in their order. The
    // updates the move and the deletions consumed leave `updates`. An update that cannot be
    // read (undecryptable, malformed) is skipped alone, logged at debug level unless the failure
    // is a decryption one; a decryption failure of a deleted name keeps the fields read before
    // it. Throws InvalidArgumentException for a null update or a backward put without a value,
    // and the parse errors of a malformed backward record; `updates` is then as it was.
    std::vector<std::unique_ptr<FsNotification>>
    GetNotifications(MetaStoreTransaction& updates) const;

private:
    std::unique_ptr<FsNotification> TakeMove(MetaStoreTransaction& updates) const;
    std::unique_ptr<FsNotification> Classify(const MetaStoreRemoteUpdate& update) const;
    std::unique_ptr<FsNotification> ClassifyStatistics(const MetaStoreRemoteUpdate& update) const;
    std::unique_ptr<FsNotification> ClassifyFwd(const MetaStoreRemoteUpdate& update) const;

    const PathKvHelperWrapper* pathHelper;
    const FileMetadataKvHelperBase* metadataHelper;
    const BasicTypesKvHelperBase* statsHelper;
};

} // namespace V3
