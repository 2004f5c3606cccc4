#pragma once

#include "Actors/ActorRef.h"
#include "Actors/PromiseMessage.h"
#include "Common/Log/Logger.h"
#include "KeyStore/Common/PersistentKeyStore.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class ActorSystem;
class ResumableActor;

// A PersistentKeyStore that passes every operation to the store it wraps, the single-record
// reads (VisitFirst, VisitUntilChosen) and write sequences included, so that the wrapped store's
// roads around an iterator and its record stamps stay in use, except Flush: the
// flush runs on a worker of the actor system's "WorkerPool" actor while the calling actor is
// suspended, so the dispatcher thread serves other actors meanwhile. The wrapped store's Flush
// must therefore tolerate running beside its other operations. Beyond the wrapped store it keeps
// only the flush it has under way and the calls waiting for it (under a lock of its own).
class AsyncFlushKeyStoreWrapper final : public PersistentKeyStore, private Logger
{
public:
    // Throws InvalidArgumentException for an empty store.
    explicit AsyncFlushKeyStoreWrapper(std::shared_ptr<PersistentKeyStore> store);

    MemRange Get(const MemRange& key, MutableBufferBase* out,
                 const SnapshotHandle* snapshot = nullptr) const override;
    bool Exists(const MemRange& key, const SnapshotHandle* snapshot = nullptr) const override;
    std::optional<MemRange> TryGet(const MemRange& key, MutableBufferBase* out,
                                   const SnapshotHandle* snapshot = nullptr) const override;
    void Put(const MemRange& key, const MemRange& value) override;
    void Delete(const MemRange& key) override;
    std::shared_ptr<WriteBatch> CreateWriteBatch() override;
    void CommitWrites(const std::shared_ptr<WriteBatch>& batch) override;
    std::unique_ptr<KeyStoreIterator>
    GetIterator(const KeyRange& range, const SnapshotHandle* snapshot = nullptr) override;
    std::unique_ptr<KeyStoreReverseIterator>
    GetReverseIterator(const KeyRange& range, const SnapshotHandle* snapshot = nullptr) override;
    std::unique_ptr<KeyStoreIterator>
    GetIterator(KeyRange&& range, const SnapshotHandle* snapshot = nullptr) override;
    std::unique_ptr<KeyStoreReverseIterator>
    GetReverseIterator(KeyRange&& range, const SnapshotHandle* snapshot = nullptr) override;
    bool VisitFirst(const MemRange& begin, const MemRange& end, const RecordVisitor& visit,
                    const SnapshotHandle* snapshot = nullptr) override;
    bool VisitUntilChosen(const MemRange& begin, const MemRange& end, const RecordChooser& choose,
                          const SnapshotHandle* snapshot = nullptr) override;
    std::optional<std::uint64_t> GetWriteSequence(const MemRange& key) const override;
    std::unique_ptr<SnapshotHandle> CreateSnapshot() override;
    KeyStoreCounters GetStats() const override;
    void ReleaseSnapshot(std::unique_ptr<SnapshotHandle> snapshot) override;

    // Runs the wrapped store's Flush on the worker pool and suspends the calling actor until it
    // has finished; rethrows what that flush threw. The task keeps the wrapped store alive.
    // Returns at once when the wrapped store has no writes to flush (MayHaveWritesToFlush). A
    // flush that arrives while one sent by this wrapper is under way waits for that one to end
    // instead of sending its own, and returns then when the store has no writes to flush left
    // (every write that had ended is held by a good sync); otherwise, and when the other flush
    // failed, it flushes as above.
    // REQUIRES: called on a task of a resumable actor; elsewhere throws InternalErrorException
    // "Async/Await call outside the context of a resumable actor." and flushes nothing.
    void Flush() override;

    std::shared_ptr<KeyComparator> GetComparator() const override;
    KeyStoreStats GetKeyStoreStats() override;
    void DeleteAll() override;
    void Backup(const boost::filesystem::path& destination) override;
    void WaitForIdle() override;
    void Reconfigure(const Config::SettingList& settings) override;
    OpenResult Open(const boost::filesystem::path& root, ResourcePolicy policy) override;
    void Close() override;
    void SetFatalErrorHandler(const KeyStoreFatalErrorHandler& handler) override;
    boost::filesystem::path GetRootPath() const override;
    // The wrapped store's clone, not wrapped.
    std::unique_ptr<PersistentKeyStore> CreateReadOnlyClone() const override;
    bool MayHaveWritesToFlush() const override;

private:
    // Sends the wrapped store's Flush to the worker pool and awaits it, as the flush under way;
    // wakes the calls waiting for it when it ends, whatever its outcome.
    void FlushOnWorker(ResumableActor& actor, ActorSystem& system);

    const std::shared_ptr<PersistentKeyStore> store;
    std::mutex flushLock;
    // Guarded by flushLock: whether a flush sent by this wrapper is under way, and the calls
    // waiting for it to end.
    bool flushUnderWay = false;
    std::vector<std::pair<ActorRefWeak, std::unique_ptr<Promise<void>>>> flushWaiters;
};
