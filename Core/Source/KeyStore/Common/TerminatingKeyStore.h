#pragma once

#include "Common/Utils/TerminationPolicy.h"
#include "KeyStore/Common/KeyStore.h"

#include <memory>

// Wraps a KeyStore so that an exception escaping any of its operations ends the whole process
// when the termination policy asks for it (the block cache does, for its bookkeeping store, while
// it is open). Every call goes to the inner store with the same arguments and returns its result
// unchanged; iterators, batches and snapshots are the inner store's own objects.
//
// When an exception escapes and the policy answers ShouldTerminate, "Terminating due to uncaught
// exceptions." is logged at fatal level on the default logger and the process ends through
// TerminateProcess as a forced exit with the policy's exit code; otherwise the exception reaches
// the caller as it is. Locks nothing: the inner store's thread rules apply.
class TerminatingKeyStore final : public KeyStore
{
public:
    // `policy` (may be null) is not owned and must outlive the wrapper or be replaced first.
    TerminatingKeyStore(std::shared_ptr<KeyStore> inner, TerminationPolicy* policy);

    void SetTerminationPolicy(TerminationPolicy* newPolicy) { policy = newPolicy; }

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
    // The inner store's own record-by-record read (VisitFirst reads through it); what `choose`
    // throws reaches the caller as it is, as it would from a loop over an iterator.
    bool VisitUntilChosen(const MemRange& begin, const MemRange& end, const RecordChooser& choose,
                          const SnapshotHandle* snapshot = nullptr) override;
    std::unique_ptr<SnapshotHandle> CreateSnapshot() override;
    KeyStoreCounters GetStats() const override;
    void ReleaseSnapshot(std::unique_ptr<SnapshotHandle> snapshot) override;
    void Flush() override;
    std::shared_ptr<KeyComparator> GetComparator() const override;
    KeyStoreStats GetKeyStoreStats() override;
    void DeleteAll() override;
    void Backup(const boost::filesystem::path& destination) override;
    void WaitForIdle() override;
    void Reconfigure(const Config::SettingList& settings) override;

private:
    // Runs `call` on the inner store; an exception leaving it ends the process when the policy
    // says so, and otherwise propagates.
    template <typename Call>
    auto Guarded(Call&& call) const -> decltype(call());

    const std::shared_ptr<KeyStore> inner;
    TerminationPolicy* policy;
};
