#pragma once

#include "Common/FileId/FileId.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Log/Logger.h"
#include "Common/Tuple/ConstTuple.h"
#include "KeyStore/Common/KeyValue.h"
#include "MetaStore/Common/ResolutionStrategy.h"
#include "Metadata/KvHelpers/LayoutInfo.h"
#include "Metadata/KvHelpers/LayoutKvHelperBase.h"
#include "ObjectLayout/Pointer.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class FileMetadataKvHelperBase;
class NodeKvHelper;

// The resolution of two clients' changes of one file's global metadata record, which carries the
// file's active root pointer: one side is kept, the root pointer of the other is marked for
// collection unless both point to the same place, and their unrelated updates pass on. Our own
// unrelated updates are dropped. Never writes to the store; logs to "Conflicts.FileNode".
// A value that cannot be read (a root pointer not yet merged with the rest of its record, bytes
// of no record) is logged and decided without it: an unreadable layout keeps their side, an
// unreadable access day leaves the winner's, and the loser is marked for collection only when
// both pointers were read.
// Filespace versions 4 to 6: a delete on our side wins, any other case keeps theirs.
class FileNodeConflictsBase : public Logger, public ResolutionStrategy
{
public:
    // The winning and the losing update, both inside the conflict.
    using Sides = std::pair<KeyValueUpdate&, KeyValueUpdate&>;

    // The helper is borrowed and must outlive the strategy.
    explicit FileNodeConflictsBase(const ObjectLayout::LayoutKvHelperBase* layoutHelper);

    // Three transactions in this order: their non-conflicting updates, the collection markers, the
    // winning update. Empty (declined) when the first conflict is not on a global metadata key or
    // there is no conflict. Throws ConflictException for a batch of several conflicts or one on
    // another key.
    std::vector<TransactionUpdates>
    ResolveConflict(const TransactionConflictsProvider& conflicts) override;
    // As ResolveConflict, for a file this node changed under a lock that no other node can hold
    // beside it (a whole-file write lock): between two puts our side wins, with our
    // unrelated updates, and their pointer is marked for collection. Their put then comes from a
    // node that had lost the file's lock, and keeping it would drop what this node wrote under
    // the lock it still holds. A delete on either side keeps the rule of ResolveConflict.
    std::vector<TransactionUpdates>
    ResolveKeepingOurs(const TransactionConflictsProvider& conflicts);

    // A resolution whose losing put is handed back instead of being marked for collection.
    struct KeepingResolution
    {
        // The transactions as ResolveConflict orders them, without the loser's marker.
        std::vector<TransactionUpdates> transactions;
        // The losing put whose root pointer would have been marked; none when nothing was due
        // for collection (the loser points where the winner does, or has no readable pointer).
        std::optional<KeyValueUpdate> loser;
    };
    // As ResolveKeepingOurs when `oursWins`, else as ResolveConflict, except that what the loser
    // wrote is not marked for collection: the caller keeps it under a file of its own, or, when
    // it cannot, settles the conflict again by the marking rule. For a file whose lock a node lost
    // while it wrote, where both sides' writes were acknowledged. A delete on either side is
    // settled as ResolveConflict settles it, marker included, and hands back no loser.
    KeepingResolution ResolveKeepingTheLoser(const TransactionConflictsProvider& conflicts,
                                             bool oursWins);
    // The file whose global metadata record the batch's first conflict is on; none when it is on
    // another key or there is no conflict.
    std::optional<FileId> ConflictedFile(const TransactionConflictsProvider& conflicts) const;
    // No filter: the strategy recognises its own conflicts when asked.
    std::function<bool(const ConstTuple&)> GetConflictFilter() const override;
    // May rewrite the winner's value.
    virtual Sides ChooseSide(TransactionConflict& conflict) const;

    // The single conflict of the batch; throws ConflictException "Unsupported conflict in the
    // client" for a conflict on any other key and "Unsupported conflict in the logstore" for a
    // second one.
    TransactionConflict GetActiveLayoutConflict(TransactionConflicts&& conflicts) const;
    // Appends the winner to winners and, unless the loser is a delete, has no root pointer or
    // points where the winner points, the loser's collection marker to gcMarkers.
    void ResolveRootPointerConflict(TransactionConflict&& conflict, TransactionUpdates& winners,
                                    TransactionUpdates& gcMarkers) const;
    void MarkLosingSideForGc(const FileId& id, const ObjectLayout::Pointer& pointer,
                             TransactionUpdates& gcMarkers) const;

protected:
    // Appends the winner and, when due, the loser's collection marker (see above); with
    // `keptLoser`, the loser goes there instead of its marker.
    void Settle(const KeyValueUpdate& winner, const KeyValueUpdate& loser,
                TransactionUpdates& winners, TransactionUpdates& gcMarkers,
                std::optional<KeyValueUpdate>* keptLoser = nullptr) const;

    // The same resolution under another logger name, for the strategies of other record layouts.
    FileNodeConflictsBase(const char* loggerName,
                          const ObjectLayout::LayoutKvHelperBase* layoutHelper);

    const ObjectLayout::LayoutKvHelperBase& LayoutHelper() const { return *layoutHelper; }

private:
    // The three resolutions above; ours wins between two puts when `oursWins`.
    std::vector<TransactionUpdates> Resolve(const TransactionConflictsProvider& conflicts,
                                            bool oursWins,
                                            std::optional<KeyValueUpdate>* keptLoser);

    const ObjectLayout::LayoutKvHelperBase* layoutHelper;
};

// Filespace versions 7 and later: a delete on either side wins; between two puts the newer root
// pointer of the same node wins, every doubt goes to their side, and the later access day of
// the two is kept in the winner.
class FileNodeConflicts : public FileNodeConflictsBase
{
public:
    // Both helpers are borrowed and must outlive the strategy.
    FileNodeConflicts(const ObjectLayout::LayoutKvHelperBase* layoutHelper,
                      const NodeKvHelper* nodeHelper);

    Sides ChooseSide(TransactionConflict& conflict) const override;

    // Throws ConflictException "Unsupported conflict in the client" when either side sets both a
    // base pointer and a root pointer.
    static void ValidateConflict(const LayoutInfo& ours, const LayoutInfo& theirs);

private:
    Sides ChooseBetweenPuts(TransactionConflict& conflict) const;
    void KeepLaterAccess(KeyValueUpdate& winner, const KeyValueUpdate& loser) const;

    const NodeKvHelper* nodeHelper;
};

// The strategy of the filespace version (an unset version is first replaced by the process's):
// V3::FileNodeConflicts over `v3Helper` below 4, FileNodeConflictsBase below 7, FileNodeConflicts
// from 7. The helpers are borrowed.
std::unique_ptr<ResolutionStrategy>
CreateFileNodeConflicts(FilespaceVersion version, const FileMetadataKvHelperBase* v3Helper,
                        const ObjectLayout::LayoutKvHelperBase* layoutHelper,
                        const NodeKvHelper* nodeHelper);
