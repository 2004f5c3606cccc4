#pragma once

#include "Actors/PromiseMessage.h"
#include "BlockStore/Cache/BackendFaultTracker.h"
#include "BlockStore/Cache/CacheBase.h"
#include "BlockStore/Cache/Interfaces/PutRequest.h"
#include "BlockStore/Cache/PageDescriptor.h"
#include "BlockStore/Common/Block.h"
#include "Metadata/FileMetadataOperation.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>
#include <string>

namespace BlockStore {

// Carries one dirty page from the cache to the store below and back: reads and checks the page,
// sends it as a one-block put, records the upload's outcome and, once the write-back completes
// it in order, applies the block's file-metadata change and marks the page clean. Everything
// runs on the cache actor's fiber. The put request handed down lives in this object, which must
// therefore outlive the upload's future.
class BackendUpdateRequest
{
public:
    enum class Outcome : std::uint8_t
    {
        Succeeded = 0,
        Failed = 1,
        // The store below failed it because another of its operations failed.
        FailedByOtherOperation = 2,
    };

    // The cache must outlive the request.
    BackendUpdateRequest(
        CacheBase* cache, const PageDescriptor& page,
        std::chrono::steady_clock::time_point startTime = std::chrono::steady_clock::now());
    ~BackendUpdateRequest();
    BackendUpdateRequest(const BackendUpdateRequest&) = delete;
    BackendUpdateRequest& operator=(const BackendUpdateRequest&) = delete;

    // Reads the page and sends it down; the upload's future, or null when the page changed since
    // the request was made or failed its checks and nothing was sent. A page that failed them
    // stays as it is (IsPageDamaged then tells). Throws what reading the page file throws
    // (logged) and what building the put's call throws; the page stays dirty then, its
    // flushing state as it was.
    FutureRef<void> Send();
    // Send in two steps, so that the reads of several pages overlap and run beside the cache
    // actor: StartRead checks the page and starts reading it (false, nothing started, when it
    // changed), FinishSend awaits the read and goes on as Send. The page's block is locked for
    // each step, not between them: a dirty page is never rewritten in place, and FinishSend sends
    // nothing when the page changed meanwhile. Each throws what Send throws; a request dropped
    // with its read under way keeps the read's buffer until the read has ended.
    bool StartRead();
    FutureRef<void> FinishSend();
    // StartRead for several requests at once, the reads started together so that the page file
    // hands them on as one (CacheStoreControl::LoadPagesBeside): PrepareRead is StartRead without
    // starting the read, and StartReads starts those of the prepared requests. When no read can
    // start, StartReads logs the first request's failure and throws what StartRead would have,
    // with no read started; otherwise each request's FinishSend meets its own read's outcome.
    bool PrepareRead();
    static void StartReads(const std::vector<BackendUpdateRequest*>& prepared);
    // Records the outcome of the resolved future. Never throws.
    void OnUpdateFinished(const FutureRef<void>& future);
    // Marks this request failed when `other` uploads a page of the same file.
    void MarkFailedDueToPreviousFailures(const BackendUpdateRequest& other);
    // Applies a successful upload and always drops the page from the flushing-page table. A
    // failed metadata change is logged and leaves the page dirty; failures of the bookkeeping
    // roll the cache transaction back and propagate. The steps below, for one request.
    void Complete();
    // The first step: applies the block's file-metadata change of a successful upload (awaits
    // the file node updater). True when the page's bookkeeping is then due; false after a
    // failed upload, for a page deleted or truncated meanwhile, and after a failed metadata
    // change (logged; the page stays dirty).
    bool ApplyMetadata();
    // Whether the upload succeeded and the page was neither deleted nor truncated meanwhile: its
    // metadata change and its bookkeeping are then due.
    bool IsUploadKept() const;
    // REQUIRES: ApplyMetadata returned true, and a cache transaction is open. The page takes the
    // version the store placed it at and ends its dirty state, unless it was rewritten or removed
    // meanwhile. Awaits nothing, so that the requests of one transaction see one state.
    void RecordCompletion();
    // After the transaction holding RecordCompletion committed: the write's time and count.
    void OnCompletionCommitted();
    // Ends the page's dirty state after an upload, unless `state` says the page was rewritten or
    // removed meanwhile, or the page id is no longer dirty at the time the upload carried.
    void CleanupFlushingPage(CacheBase::FlushingState state) const;

    const PageDescriptor& GetPage() const { return page; }
    const PutRequest* GetPutRequest() const { return putRequest.get(); }
    std::uint64_t GetSentBytes() const { return sentBytes; }
    std::uint64_t GetSentModTime() const { return sentModTime; }
    const FileMetadataOperation& GetMetadataUpdate() const { return metadataUpdate; }
    Outcome GetOutcome() const { return outcome; }
    bool IsCompleted() const { return completed; }
    bool IsFailedDueToPreviousFailures() const { return failedDueToPreviousFailures; }
    // Whether Send found the page failing its checksum or holding a damaged aux area.
    bool IsPageDamaged() const { return pageDamaged; }
    // The local storage fault the upload failed on (None when it did not fail on one), and the
    // failure's text.
    BackendFaultTracker::Kind GetLocalFault() const { return localFault; }
    const std::string& GetFailureText() const { return failureText; }
    // Done with outcome 0 and not marked.
    bool Succeeded() const
    {
        return completed && outcome == Outcome::Succeeded && !failedDueToPreviousFailures;
    }

private:
    // Whether the page map no longer holds this page for the same block with the same dirty
    // time.
    bool HasPageChanged() const;
    ExtendedObjectId GetObjectId() const;

    // Logs the failed read of the page (the exception propagates).
    void LogLoadFailure() const;

    CacheBase* cache;
    PageDescriptor page;
    // The page's block while it is read, and the read's future.
    std::shared_ptr<Block> reading;
    FutureRef<std::uint64_t> read;
    std::unique_ptr<PutRequest> putRequest;
    std::chrono::steady_clock::time_point startTime;
    std::uint64_t sentBytes = 0;
    std::uint64_t sentModTime = 0;
    FileMetadataOperation metadataUpdate;
    Outcome outcome = Outcome::Succeeded;
    bool completed = false;
    bool failedDueToPreviousFailures = false;
    bool pageDamaged = false;
    BackendFaultTracker::Kind localFault = BackendFaultTracker::Kind::None;
    std::string failureText;
};

} // namespace BlockStore
