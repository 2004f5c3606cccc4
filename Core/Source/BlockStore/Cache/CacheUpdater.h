#pragma once

#include "Actors/ActorEvent.h"
#include "Actors/Mutex.h"
#include "Actors/PromiseMessage.h"
#include "BlockStore/Cache/BackendFaultTracker.h"
#include "BlockStore/Cache/ChronologicalPageIterator.h"
#include "BlockStore/Cache/CompositeDirtyPageIterator.h"
#include "BlockStore/Cache/Interfaces/CacheUpdaterBase.h"
#include "BlockStore/Cache/ObjectFlushManager.h"
#include "BlockStore/Cache/PageDescriptor.h"
#include "Metadata/FileMetadataOperation.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class Logger;

namespace BlockStore {

class BackendUpdateRequest;
class CacheBase;

// The write-back of the local block cache: picks dirty pages (those of files being flushed
// first, then the oldest), uploads each as its own put to the store below, keeps at most the
// in-flight maximum of uploads running (and no more than the in-flight byte budget holds in
// pages), completes finished uploads in per-file order, and asks for another run while dirty
// data remains. The store below holds each upload's layout change until the write-back asks it
// to commit the file (a Flush of the file), which it does once the file's last dirty page is up
// and something needs the commit: a flush of the file (its close), a flush run, a write waiting
// for the pages the commit frees, the write-back being disabled (a stop), or the file quiet for
// far longer than a writer pauses. Others then see a rewrite of several blocks change in one
// step, also when the writer is slower than the uploads. Until then the uploaded pages
// stay dirty (a kill leaves them to the next start, which uploads them again) and held
// (FlushingState::Held): they take no place among the uploads in flight, and the page walks step
// over them. A write waiting for pages gets them without a commit: the held pages of a file
// turn clean (parked) in the same cache transaction that records the layout the store below
// reported for them (HeldLayoutRecords), so a rewrite larger than the cache still reaches others
// in one step. That record is erased with the file's commit; the next start gives the layout
// back to the store below before anything of the file goes there, so that a kill loses none of
// the parked blocks and publishes none of them alone. Each run is a message of the cache actor
// (through the cache's DeferredUpdateHelper) and holds the updater's mutex from start to end, so
// runs never overlap and Disable can wait for the running one. While uploads fail on local storage
// below (a full disk under the metadata store), the runs back off and send one upload each, and
// after a few such runs writes that would wait for uploads fail with the fault (see
// BackendFaultTracker). Used on the cache actor only; made there, since its mutex binds to that
// actor.
class CacheUpdater : public CacheUpdaterBase, public std::enable_shared_from_this<CacheUpdater>
{
public:
    // The in-flight maximum before any backend write limit is set.
    static constexpr std::uint32_t defaultMaxUpdateRequests = 32;
    // The most uploads in flight that a limit of its own does not ask for.
    static constexpr std::uint64_t maxUpdateRequestsCap = 640;
    // The page bytes that uploads in flight may hold together. Each upload holds its page's
    // buffers down the chain (block, object buffer, the object store's copy) until it is
    // answered, so the count alone would let the process grow with the put window and the
    // page size rather than with a fixed bound.
    static constexpr std::uint64_t defaultInFlightBudget = 64ull << 20;
    // A file whose dirty pages are all uploaded and that nobody flushes is committed once it has
    // stayed so, none of its pages written again, for the runs that take this many upload delays
    // (one run each schedule interval while dirty data remains), and for no fewer than the least
    // quiet runs: a file kept open and written now and then still reaches others (about 30 s
    // after its last write with the default delays), while a writer's pauses (a loaded machine,
    // a slow source) stay far below it. Counted in runs, so that it follows the actor system's
    // clock.
    static constexpr std::uint64_t quietCommitFactor = 15;
    static constexpr std::uint64_t defaultLeastQuietRuns = 8;

    // The result of an update run or of its parts.
    enum class RunOutcome : std::uint8_t
    {
        // No dirty bytes left.
        Clean = 0,
        // Only with a limit: a page modified after the limit was met.
        LimitReached = 1,
        // Dirty bytes remain.
        DirtyLeft = 2,
    };

    // Disabled. The cache must outlive the updater. `inFlightBudget` is in bytes.
    explicit CacheUpdater(CacheBase* cache, std::uint64_t inFlightBudget = defaultInFlightBudget,
                          std::uint64_t leastQuietRuns = defaultLeastQuietRuns);
    // Disables (waiting for a running run when it can); uploads still in flight keep their
    // put requests alive until the store below has answered.
    ~CacheUpdater() override;
    CacheUpdater(const CacheUpdater&) = delete;
    CacheUpdater& operator=(const CacheUpdater&) = delete;

    void Enable(const CacheSettings& settings) override;
    // Commits the held files whose dirty pages are all uploaded before it drops the rest: a stop
    // publishes what is wholly below, and the other held pages stay dirty for the next start.
    void Disable() override;
    void ScheduleUpdates(bool immediate) override;
    // Throws IoException "Cache failed to flush." with "dirtyBytes=" when dirty data remains,
    // also when backend writes are disabled.
    void FlushAll() override;
    void AwaitFlush(const INodeId& id) override;
    // 10 × the limit, at most 640 unless the limit itself is larger; 0 pauses uploads.
    void SetMaxUpdateRequests(std::uint32_t limit) override;
    std::uint64_t GetMaxUpdateRequests() const override { return maxUpdateRequests; }
    std::uint64_t GetOutstandingUpdates() const override { return inFlight.size(); }
    bool IsBackendAccessible() const override { return maxUpdateRequests != 0; }
    bool AreBackendWritesEnabled() const override { return enabled; }
    void CheckWritesMayWait() const override;
    // Also forgets what is parked of the file: the truncation or removal below has taken it.
    void ForgetHeldMetadata(const INodeId& id) override;
    void AwaitHeldLayout(const INodeId& id) override;
    void ForgetParked(const INodeId& id) override;
    std::uint64_t GetParkedGeneration(const INodeId& id) const override;
    void OnHeldLayoutCommitted(const INodeId& id, std::uint64_t generation) override;
    // Waits first for a commit of the file's uploads under way and for its pages to be recorded
    // clean (it may suspend the caller).
    bool HoldTruncation(const INodeId& id, const FileMetadataOperation& operation) override;
    void ReleaseHeldUploads(const INodeId& id) override;
    void ReleaseAllHeldUploads() override;

    // One update run, as the deferred-update message calls it.
    void ProcessUpdates();
    // A run as an immediate schedule (ScheduleUpdates(true)) makes it, without the
    // deferred-update message.
    void ProcessImmediateUpdates();
    // The update run: with `flush` the upload delay does not apply; with a limit, pages modified
    // after it end the starting of uploads; an `immediate` run (asked for by a waiting write or
    // a flush, as often as the writer makes them) does not count towards a file's quiet runs.
    // Throws IoException "Cache failed to flush." when flushing and dirty data remains.
    void ProcessUpdatesImpl(bool flush, const std::uint64_t* limit, bool immediate = false);

    // The in-flight maximum for a backend write limit.
    static std::uint32_t MaxUpdateRequestsFor(std::uint32_t limit);

    ChronologicalPageIterator& GetChronologicalIterator() { return chronological; }
    ObjectFlushManager& GetObjectFlushManager() { return flushManager; }
    std::uint64_t GetRescheduleDelay() const { return rescheduleDelay; }
    std::int32_t GetScheduledRuns() const { return scheduledRuns; }
    bool IsImmediateRunPending() const { return immediateRunPending; }
    std::size_t GetRequestCount() const { return requests.size(); }
    // The uploads held below for the rest of their file.
    std::size_t GetHeldCount() const { return held.size(); }
    const BackendFaultTracker& GetFaults() const { return faults; }
    // The runs a file whose pages are all up stays held when nothing needs its commit.
    std::uint64_t GetQuietRuns() const { return quietRuns; }
    // The files whose uploaded pages were turned clean before their commit.
    std::size_t GetParkedCount() const { return parked.size(); }

private:
    // One upload started and not yet completed. Dropping it ends the page's upload state, unless
    // a later upload of the page id has claimed it, and tells the page's listener; one made for
    // a send that then sent nothing (never started) does neither.
    struct TrackedUpload
    {
        TrackedUpload(CacheBase* cache, std::shared_ptr<BackendUpdateRequest> request);
        ~TrackedUpload();
        // After the request's send: tracks the upload under way and claims the page's entry.
        void Start(FutureRef<void> sent) noexcept;
        TrackedUpload(const TrackedUpload&) = delete;
        TrackedUpload& operator=(const TrackedUpload&) = delete;

        CacheBase* cache;
        PageDescriptor page;
        BackendUpdateListener* listener;
        // Shared, so that an upload the updater abandons can keep its put request alive.
        std::shared_ptr<BackendUpdateRequest> request;
        FutureRef<void> future;
        // An upload that must go again: the store below may have dropped what it held of the
        // file. Set from other fibers of the actor, which must not change the lists.
        bool released = false;
        // Its place in `held`, whose uploads are numbered as they join it.
        std::uint64_t heldSequence = 0;
        // Its claim on the page's entry in the flushing-page table, which Send made.
        std::uint64_t flushingEntry = 0;
    };
    using Uploads = std::list<TrackedUpload>;

    // Which held files SettleHeld commits: those with no other dirty page that something needs,
    // all with no other dirty page, or every one.
    enum class Settle : std::uint8_t
    {
        Needed,
        AllUp,
        Every,
    };

    void DisableImpl(bool commitHeld);
    RunOutcome StartUploads(const std::uint64_t* limit);
    // With `flush`, every held file is committed at the end, also one with dirty pages left:
    // what was written before the flush is then below.
    RunOutcome RunUploadLoop(const std::uint64_t* limit, bool flush);
    // Waits for one in-flight upload to be delivered and takes it out of the in-flight list.
    FutureRef<void> AwaitAnyUpload();
    // An in-flight upload already delivered, taken out of the in-flight list; null when none is.
    FutureRef<void> TakeDeliveredUpload();
    // What the uploads taken since the last start of uploads came to.
    struct Deliveries
    {
        bool anySucceeded = false;
        bool anyFailed = false;
    };
    // Records the delivered upload's outcome; after a failure, fails the later uploads of its
    // file and restarts the page sources. Whether it succeeded.
    bool OnUploadDelivered(const FutureRef<void>& future);
    // Records `first` and every other upload already delivered.
    void TakeDeliveries(FutureRef<void> first, Deliveries& deliveries);
    // Completes the uploads of every file whose uploads in the list are all answered, taking in
    // the uploads answered meanwhile, then all their pages' bookkeeping in one cache
    // transaction. A file's metadata changes are held (in memory) while it has dirty pages left,
    // and go to the file node updater as one change once its last dirty page is uploaded, before
    // that page turns clean: others then see the file's new size only when every block it
    // covers is below. When an upload of a file fails, none of that file's answered uploads
    // completes: their pages stay dirty and go again. The requests leave the list even when the
    // transaction fails, which propagates.
    void FinishInOrder(Deliveries& deliveries);
    // The held uploads of the file, as the requests they carry; their positions in `held` are
    // added to `positions` when given.
    std::vector<BackendUpdateRequest*> HeldOf(const FileId& file,
                                              std::vector<Uploads::iterator>* positions);
    // Whether the file has a held upload that was not released.
    bool HasHeld(const FileId& file) const;
    // The files of the held uploads (and, `withParked`, the parked files) that have no upload
    // still listed, each once, in the order of the held list.
    std::vector<FileId> FilesNotListed(bool withParked) const;
    // Drops the held uploads whose page was written or removed since, or that were released;
    // true when any was. Looks only at the pages that left the held state since the last prune
    // unless uploads were released or more pages left it than the flushing-page table keeps.
    bool PruneHeld();
    // Takes the upload out of `held`, `heldByPage` and `heldByFile`.
    void EraseHeld(Uploads::iterator upload);
    // Commits the held files that `mode` picks and completes their uploads; true when anything
    // changed.
    bool SettleHeld(Settle mode);
    // Counts, for each held file, the runs that found its held uploads as the run before did.
    void CountQuietRuns();
    // Whether a file whose dirty pages its held uploads and `uploads` all carry must be
    // committed now.
    bool IsCommitNeeded(const FileId& file, const std::vector<BackendUpdateRequest*>& uploads);
    // The newest of the dirty times that the file's held uploads and `uploads` carry and that
    // the file's parked pages had.
    std::uint64_t NewestHeldTime(const FileId& file,
                                 const std::vector<BackendUpdateRequest*>& uploads) const;
    // The newest dirty time the file's held uploads that were not released carry; 0 when none.
    std::uint64_t NewestHeldUploadTime(const FileId& file) const;
    // The newest held layout that `uploads` or the file's parked pages reported; empty when the
    // file cannot be parked (no records, a layout not back below, no held change).
    std::string ParkableLayout(const FileId& file,
                               const std::vector<BackendUpdateRequest*>& uploads,
                               std::uint64_t* sequence) const;
    // Whether ParkableLayout of the file's held uploads and `uploads` is not empty.
    bool IsParkable(const FileId& file, const std::vector<BackendUpdateRequest*>& uploads) const;
    struct Parked;
    // Whether the file may be parked at all; `entry` is then its parked entry, when it has one.
    bool MayPark(const FileId& file, const Parked** entry) const;
    // While writes wait for pages: parks every held file without an upload still listed; true
    // when any was.
    bool ParkHeld();
    // Reads the parked files back at the first Enable.
    void LoadParked();
    // Gives the parked file's layout back to the store below unless it holds it already; false
    // (logged) when that failed and may succeed later. A layout the store refuses as outdated is
    // dropped with its record (logged as lost).
    bool Resume(const FileId& file);
    // Resume for every parked file; false when any failed.
    bool ResumeAll();
    // Asks the store below to commit the file's held uploads and then gives the file node updater
    // the file's change, when there is one; false (logged) when either failed or `held` was
    // released meanwhile. A failed commit releases every held upload of the file.
    bool CommitFile(const FileId& file, const FileMetadataOperation* change,
                    const std::vector<Uploads::iterator>& heldOfFile);
    // Ends the window in which `recording` files are committed and not yet recorded clean.
    void EndRecording();
    // Marks the file's held uploads released.
    void Release(const FileId& file);
    // Also the file's uploads still listed: none of them completes, and their pages go again.
    void ReleaseListed(const FileId& file);
    // Records the completion of the requests, and erases the records of the parked files that
    // were committed, in one cache transaction.
    void RecordCompleted(const std::vector<BackendUpdateRequest*>& recorded,
                         const std::vector<FileId>& committedParked = {});
    // Whether the file has a dirty page that none of its held uploads and of `uploads` carries at
    // its dirty time.
    bool HasOtherDirtyPages(const FileId& file, const std::vector<BackendUpdateRequest*>& uploads);
    // Whether the page, at its dirty time, is known to fail its check.
    bool IsKnownDamaged(const PageDescriptor& page) const;
    // Remembers a page that failed its check, forgetting the pages that have since been
    // rewritten or removed.
    void RememberDamaged(const PageDescriptor& page);
    void ResetIterators();
    // The most uploads in flight now: the in-flight maximum, no more than the budget holds in
    // pages (at least one), and one while uploads fail on local storage.
    std::uint64_t GetInFlightLimit() const;

    CacheBase* cache;
    Logger& logger;
    bool enabled = false;
    std::int32_t scheduledRuns = 0;
    bool immediateRunPending = false;
    // Milliseconds.
    std::uint64_t rescheduleDelay = 0;
    Mutex mutex;
    std::uint32_t maxUpdateRequests = defaultMaxUpdateRequests;
    std::uint64_t inFlightBudget;
    // From the settings of the last Enable; 0 (unknown) leaves the budget out.
    std::uint64_t pageSize = 0;
    ChronologicalPageIterator chronological;
    ObjectFlushManager flushManager;
    CompositeDirtyPageIterator iterator;
    std::list<FutureRef<void>> inFlight;
    Uploads requests;
    // Answered uploads whose layout the store below holds until their file's commit; out of the
    // in-flight count, and their blocks are freed. At most one for each dirty page.
    Uploads held;
    // Where each page's held uploads are in `held` (a page id freed and used again may have a
    // stale one beside a current one until the next prune).
    std::unordered_multimap<std::uint64_t, Uploads::iterator> heldByPage;
    // Each file's held uploads in the order of `held`, and by the dirty time and page they
    // carry: a settle or an answered upload looks at its own file's only, and at no more of them
    // than its question needs (the newest, those past the run of carried pages, any one), where
    // walking all of a file's held uploads on every answer made a large file's write quadratic.
    struct HeldFile
    {
        std::map<std::uint64_t, Uploads::iterator> bySequence;
        std::multimap<std::pair<std::uint64_t, std::uint64_t>, Uploads::iterator> byTime;
    };
    std::unordered_map<FileId, HeldFile> heldByFile;
    std::uint64_t heldSequence = 0;
    // The most pages whose reads for their uploads run at once.
    static constexpr std::uint64_t readsAtOnce = 8;
    // The departures from the held state the flushing-page table keeps for PruneHeld and the
    // page walks: more between two prunes than this costs one look at every held upload.
    static constexpr std::size_t keptDepartures = std::size_t{1} << 16;
    // Of each file, where the run of its oldest dirty pages that held uploads carried ends, as
    // HasOtherDirtyPages last found it; all of them forgotten once a page leaves the held state
    // or uploads are released.
    struct CarriedRun
    {
        std::uint64_t time = 0;
        std::uint64_t pageId = 0;
    };
    std::unordered_map<FileId, CarriedRun> carriedRuns;
    std::uint64_t carriedRunsDepartures = 0;
    std::uint64_t carriedRunsReleases = 0;
    // Calls that mark uploads released.
    std::uint64_t releases = 0;
    // The departures from the held state (of the flushing-page table) at the last PruneHeld.
    std::uint64_t heldDeparturesPruned = ~std::uint64_t{0};
    // The releases at the last PruneHeld.
    std::uint64_t releasesPruned = 0;
    // Whether a commit below failed in the current run.
    bool commitFailed = false;
    // Whether the current run is a flush run.
    bool flushing = false;
    // See quietCommitFactor.
    std::uint64_t leastQuietRuns;
    std::uint64_t quietRuns;
    // Of each held file: the newest dirty time its held uploads carry, and the runs since it
    // last changed.
    std::unordered_map<FileId, std::pair<std::uint64_t, std::uint64_t>> quietFiles;
    // The file whose commit below is awaited, and whether its held metadata was forgotten (a
    // truncation, a removal) meanwhile.
    std::optional<FileId> committing;
    bool forgottenWhileCommitting = false;
    // Set when that commit has ended; a new one for each commit.
    std::shared_ptr<ActorEvent> commitEnded;
    // The files committed below whose pages the running FinishInOrder or SettleHeld has not yet
    // recorded clean, and the event set once it has (or failed to); a new one for each.
    std::unordered_set<FileId> recording;
    std::shared_ptr<ActorEvent> recordingEnded;
    std::uint64_t finishedNotCompleted = 0;
    BackendFaultTracker faults;
    // (page, dirty time) of the dirty pages found failing their check: passed over without
    // reading them again, and said only once. A write of the block gives it another page and
    // time, so an entry never names the content that replaced it.
    std::set<std::pair<std::uint64_t, std::uint64_t>> damagedPages;
    // Of each file with held uploads, the merged metadata change of the uploaded pages, not yet
    // given to the file node updater. Lost with the process: the pages left dirty then carry the
    // file's change at the next start (a sequential write's last block carries its whole size).
    std::unordered_map<FileId, FileMetadataOperation> heldMetadata;
    // A file whose uploaded pages were turned clean while the store below holds their layout.
    struct Parked
    {
        std::string layout;
        // The number of the report the layout came from; 0 for one read back at the start, which
        // every report of the store's run is newer than.
        std::uint64_t sequence = 0;
        std::uint64_t newestTime = 0;
        // Whether the store below holds the layout: false after a start or a failed commit until
        // Resume gave it back.
        bool resumed = true;
        // Set while a Resume of the file runs.
        std::shared_ptr<ActorEvent> resuming;
        // Of the last park; see OnHeldLayoutCommitted.
        std::uint64_t generation = 0;
    };
    std::unordered_map<FileId, Parked> parked;
    std::uint64_t parkGeneration = 0;
    bool parkedLoaded = false;
};

} // namespace BlockStore
