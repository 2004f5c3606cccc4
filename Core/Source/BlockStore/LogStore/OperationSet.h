#pragma once

#include "Actors/ActorEvent.h"
#include "Actors/FutureMessage.h"
#include "Actors/Mutex.h"
#include "BlockStore/LogStore/Helpers/LayoutState.h"
#include "Common/FileId/FileId.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

class Actor;

namespace BlockStore {

class OperationSet;

// One layout-changing call of the log store (a Put, a Delete or a Truncate) for one file: a scoped
// object on the stack of the call that owns it. The operation set orders the operations of a
// file: a later operation builds on the uncommitted layout of an earlier one still running, an
// operation that finishes first hands its layout changes to the earlier one and waits for it, and
// a failure is passed on to every operation that depends on the one that failed.
//
// The log store follows this order for every operation: construct (queued); under the file's
// mutex Start and prepare the layout; upload; on a failure Complete(failure) and rethrow;
// otherwise, under the mutex, GetPreviousRunning, Complete(), then HandOverTo and SetPredecessor
// the previous running operation, or commit when there is none; release the mutex, and
// AwaitPredecessor when there was one; destroy.
//
// A put whose file has more blocks to follow defers its commit: finishing first of its file, it
// leaves its layout changes held for the file in the set, the next operation of the file starts
// from them, and the file's next operation that commits (a put without the deferral, a truncate,
// a flush) commits them together with its own, in one step. A deferring operation that a
// committing one handed over to commits instead of holding.
//
// Everything runs on the log store actor; neither copied nor moved.
class WriteOperation
{
public:
    enum class Kind : std::int32_t
    {
        Put = 0,
        Delete = 1,
        Truncate = 2,
    };

    enum class State : std::int32_t
    {
        Queued = 0,
        Running = 1,
        Finished = 2,
    };

    // Appends the operation to the queued list of its file, creating the file's context when it
    // is the first.
    WriteOperation(const FileId& fileId, Kind kind, OperationSet* set);
    // Leaves the set (erasing the file's context when it was the last operation) and then wakes
    // every fiber awaiting this operation's completion.
    ~WriteOperation();

    WriteOperation(const WriteOperation&) = delete;
    WriteOperation& operator=(const WriteOperation&) = delete;

    // The mutex of the file's context: held across Start and the preparation of the layout, and
    // across the finish and the hand-over or commit.
    Mutex* GetMutex() const;

    // Moves the operation to the end of the running list with a fresh layout state, seeded from
    // the previous running operation's state unless this is a Delete or the first running one.
    void Start();

    LayoutState* GetLayoutState() const { return layoutState.get(); }

    // Set before the commit section; see the class comment.
    void SetDefersCommit(bool defers) { defersCommit = defers; }
    bool DefersCommit() const { return defersCommit; }

    // The upload in flight, which a stop or a delete of the file cancels.
    void SetPendingUpload(std::shared_ptr<FutureMessage> upload);
    void ClearPendingUpload();
    const std::shared_ptr<FutureMessage>& GetPendingUpload() const { return pendingUpload; }

    // Records the failure (wrapped afresh) and finishes: the failure is passed on to the
    // operations that handed their changes to this one and to the one that started right after
    // it. The caller rethrows its own exception.
    void Complete(const std::exception& failure);

    // Finishes; throws DependentOperationException carrying the recorded failure when one was
    // passed on to this operation.
    void Complete();

    // Records a failure of the layout commit that this finished operation made for itself and
    // for the operations that handed their changes to it, and passes it on to them: they end
    // with DependentOperationException instead of reporting a write that was never stored.
    void RecordCommitFailure(const std::exception& failure);

    // The operation just before this one in the running list, or null when this one is first.
    WriteOperation* GetPreviousRunning() const;

    // Moves this operation's layout changes into the previous running operation's state.
    void HandOverTo(WriteOperation* previous);
    void SetPredecessor(WriteOperation* previous) { predecessor = previous; }
    WriteOperation* GetPredecessor() const { return predecessor; }

    // The start section: under the file's mutex, Start and then `prepare` (may be empty).
    void StartLocked(const std::function<void()>& prepare);

    // The commit section of a Put or Truncate: under the file's mutex, Complete() and then either
    // HandOverTo and SetPredecessor the previous running operation, or hold the changes when the
    // operation defers its commit, or take in the file's held changes and `saveLayout`; after the
    // mutex, AwaitPredecessor when there was one. A failure of `saveLayout` is recorded and passed
    // on (RecordCommitFailure) and rethrown; when the commit had nothing of its own besides the
    // held changes it took in, they are held again first. A failure passed on to this operation
    // ends it with DependentOperationException.
    void CommitLocked(const std::function<void()>& saveLayout);

    // Waits until the predecessor has been destroyed, then throws DependentOperationException
    // when a failure was passed on to this operation meanwhile.
    void AwaitPredecessor();

    // Time from the start to the recording of a failure, and from the beginning of the wait for
    // the predecessor to it; zero for an operation that ended without a recorded failure.
    std::chrono::microseconds GetRunDuration() const { return runDuration; }
    std::chrono::microseconds GetWaitDuration() const { return waitDuration; }

    const FileId& GetFileId() const { return fileId; }
    Kind GetKind() const { return kind; }
    State GetState() const { return state; }
    const std::exception_ptr& GetFailure() const { return failure; }

private:
    friend class OperationSet;

    static std::exception_ptr Wrap(const std::exception& failure);
    void Finish();
    void RecordFailure(const std::exception_ptr& error);
    void PassOnFailure();
    void ThrowIfFailed() const;
    // Moves this operation's layout changes into the file's held ones.
    void Hold();

    FileId fileId;
    Kind kind;
    OperationSet* set;
    std::list<WriteOperation*>::iterator position;
    State state = State::Queued;
    std::unique_ptr<LayoutState> layoutState;
    WriteOperation* predecessor = nullptr;
    bool defersCommit = false;
    std::exception_ptr failure;
    std::unique_ptr<ActorEvent> completionEvent;
    std::shared_ptr<FutureMessage> pendingUpload;
    std::chrono::steady_clock::time_point startTime{};
    std::chrono::steady_clock::time_point waitStart{};
    std::chrono::microseconds runDuration{0};
    std::chrono::microseconds waitDuration{0};
};

// The write operations of the log store, ordered per file. Bound to the log store actor: every
// file's mutex and every completion event belongs to it. Not locked: no member awaits between
// reading and changing the lists, except the waiting loops, which look the context up again
// after every await.
class OperationSet
{
public:
    // The operations of one file; exists exactly while one of its lists is non-empty.
    struct ObjectContext
    {
        // Constructed, not started.
        std::list<WriteOperation*> queued;
        // Started and not finished, in the order in which they started.
        std::list<WriteOperation*> running;
        // Finished and not yet destroyed.
        std::list<WriteOperation*> finished;
        std::unique_ptr<Mutex> mutex;
    };

    explicit OperationSet(Actor* context);

    OperationSet(const OperationSet&) = delete;
    OperationSet& operator=(const OperationSet&) = delete;

    // The file's context. Throws AssertionFailedException "Trying to reference the ObjectContext
    // for non-existent operation" when the file has none: a broken invariant.
    ObjectContext* GetObjectContext(const FileId& fileId);
    ObjectContext* GetOrCreateObjectContext(const FileId& fileId);

    // Unlinks the operation from its list; erases the context when it is then empty.
    void Remove(WriteOperation* operation);

    // Sends a cancellation for every upload in flight of a running operation, of every file or
    // of one (nothing when the file has no operation).
    void CancelAllUploads();
    void CancelUploads(const FileId& fileId);

    // Waits until no operation remains, of any file or of one; returns at once when none is.
    void AwaitAll();
    void AwaitFile(const FileId& fileId);

    // The sums over every file of the queued, running and finished operations.
    void GetCounts(std::uint64_t& queued, std::uint64_t& running, std::uint64_t& finished) const;

    Actor* GetActorContext() const { return context; }

    // The layout changes that deferring operations of the file finished and no commit has taken
    // yet; null when there are none. In memory only: the stored layout is the file's last
    // committed one until then, and what is held goes with a stop or the process.
    LayoutState* GetHeldLayout(const FileId& fileId) const;
    std::unique_ptr<LayoutState> TakeHeldLayout(const FileId& fileId);
    void HoldLayout(const FileId& fileId, std::unique_ptr<LayoutState> state);
    std::vector<FileId> GetHeldFiles() const;
    void DropHeldLayouts() { heldLayouts.clear(); }
    // The chain of held changes (named by its lineage, LayoutState::lineage) that the file's
    // last such commit of this store run stored, for the files of the newest maxCommittedChains of
    // them: a layout given back soon after that commit (its reporter could not tell whether the
    // commit took it in) is then told from one that is lost, also when later puts of its chain
    // moved the stored root on.
    void RememberCommittedChain(const FileId& fileId, const ObjectLayout::Pointer& lineage);
    bool IsChainCommitted(const FileId& fileId, const ObjectLayout::Pointer& lineage) const;

    // The uncommitted layout this node's reads of the file go through: the held one, or, while
    // a commit of held changes is being stored, the committing one (the stored root is the old
    // one until that commit ends). Null when there is none. Valid until the next await.
    const LayoutState* GetReadLayout(const FileId& fileId) const;
    void SetCommittingLayout(const FileId& fileId, const LayoutState* state);
    void ClearCommittingLayout(const FileId& fileId) { committingLayouts.erase(fileId); }

private:
    static void CancelUploadsOf(const ObjectContext& objectContext);
    // Waits for the destruction of the first operation of the context's first non-empty list.
    static void AwaitFirst(const ObjectContext& objectContext);

    Actor* context;
    std::unordered_map<FileId, ObjectContext> objectContexts;
    std::unordered_map<FileId, std::unique_ptr<LayoutState>> heldLayouts;
    // The states of the commits that took held changes in, while they are being stored.
    std::unordered_map<FileId, const LayoutState*> committingLayouts;
    static constexpr std::size_t maxCommittedChains = 4096;
    std::unordered_map<FileId, ObjectLayout::Pointer> committedChains;
    // The files of committedChains, the oldest first.
    std::deque<FileId> committedOrder;
};

} // namespace BlockStore
