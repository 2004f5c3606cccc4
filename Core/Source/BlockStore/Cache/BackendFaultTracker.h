#pragma once

#include <cstdint>
#include <exception>
#include <string>

class Logger;
class Semaphore;

namespace BlockStore {

// Follows the uploads of the write-back that fail on local storage below the store they go to:
// a full disk or an I/O error under the metadata store, where the block reaches the object store
// and its layout then fails to commit. Retrying at once cannot help there, and every retry
// uploads the block into a new object, so while such failures last the write-back backs off, and
// after a few passes in a row that met such a failure the writes that would wait for it fail
// with the fault instead: a disk that frees room for a moment lets an upload through now and
// then, which frees too little for the waiting writes to end.
// Logs the start of a failing stretch and the start of failing writes at warning, the recovery at
// notice. Used on the cache actor only.
class BackendFaultTracker
{
public:
    enum class Kind : std::uint8_t
    {
        None = 0,
        DiskFull = 1,
        IoError = 2,
    };

    // Passes in a row that met a local storage fault (whether or not another upload of the pass
    // succeeded) after which writes that wait for pages fail with the fault.
    static constexpr std::uint32_t failingPassesBeforeWritesFail = 3;
    // The longest delay between two retries while failing, in milliseconds.
    static constexpr std::uint64_t maxRetryDelayMs = 30000;

    // The logger must outlive the tracker.
    explicit BackendFaultTracker(Logger& logger);

    // The kind of local storage fault that `error` reports; None for any other error (the object
    // store's, a failure of another operation).
    static Kind Classify(const std::exception& error);

    // An upload of the running pass failed with `kind` (not None) and the error's text.
    void OnUploadFailed(Kind kind, const std::string& text);
    // An upload succeeded: the stretch of failures, if any, is over.
    void OnUploadSucceeded();
    // The pass ended: one in which an upload failed on local storage and none succeeded counts
    // as failing.
    void OnPassEnded();

    // Whether the last pass failed on local storage.
    bool IsFailing() const { return failingPasses > 0; }
    // Whether writes that have to wait for uploads fail now: until a pass meets no local storage
    // fault.
    bool FailsWrites() const { return faultedPasses >= failingPassesBeforeWritesFail; }
    // The delay of the next retry: `rescheduleDelay` (milliseconds) while not failing, doubled
    // with every failing pass after the first, at most maxRetryDelayMs (never below
    // `rescheduleDelay`).
    std::uint64_t GetRetryDelay(std::uint64_t rescheduleDelay) const;
    // Throws the fault: NotEnoughDiskSpaceException for a full disk, IoException otherwise.
    // REQUIRES: FailsWrites().
    [[noreturn]] void ThrowFault() const;
    // Fails every waiter of `pool` with the fault; returns how many there were.
    // REQUIRES: FailsWrites().
    std::uint64_t RejectWaiting(Semaphore& pool) const;

private:
    // "on a full disk" or "on an I/O error".
    static std::string Describe(Kind kind);
    // "Backend updates fail " Describe() ": " and the failure's text.
    static std::string FaultMessage(Kind kind, const std::string& text);

    Logger& logger;
    std::uint32_t failingPasses = 0;
    // The fault the running pass met; None while it met none.
    Kind passFault = Kind::None;
    bool passSucceeded = false;
    Kind fault = Kind::None;
    std::string faultText;
    // Passes in a row that met a local storage fault, and the last such fault; a success does not
    // clear them, only a pass without such a fault does.
    std::uint32_t faultedPasses = 0;
    std::string passFaultText;
    Kind writeFault = Kind::None;
    std::string writeFaultText;
};

} // namespace BlockStore
