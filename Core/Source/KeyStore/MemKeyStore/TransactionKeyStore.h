#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Utils/TerminationPolicy.h"
#include "KeyStore/Common/KeyStore.h"
#include "KeyStore/Common/PersistentKeyStore.h"
#include "KeyStore/Common/TerminatingKeyStore.h"
#include "KeyStore/MemKeyStore/KeyMap.h"
#include "KeyStore/MemKeyStore/MemWriteBatch.h"
#include "KeyStore/MemKeyStore/PendingWriteLayer.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <typeinfo>

// Owns the making of its base store, so that the base can be dropped and made again empty.
class ResettableKeyStore
{
public:
    using BaseFactory =
        std::function<std::shared_ptr<KeyStore>(PersistentKeyStore::ResourcePolicy)>;

    explicit ResettableKeyStore(BaseFactory factory)
        : baseFactory(std::move(factory))
        , base(std::make_shared<TerminatingKeyStore>(
              baseFactory(PersistentKeyStore::ResourcePolicy::Keep), nullptr))
    {}
    virtual ~ResettableKeyStore() = default;

    ResettableKeyStore(const ResettableKeyStore&) = delete;
    ResettableKeyStore& operator=(const ResettableKeyStore&) = delete;

    // Called after a reset made the new base.
    virtual void OnReset() {}

    // Replaces the base by a new empty one. The old base goes first, so that a database
    // environment is closed before its folder is emptied. A failing factory leaves no base.
    void Reset()
    {
        base.reset();
        auto made = baseFactory(PersistentKeyStore::ResourcePolicy::CleanUp);
        base = std::make_shared<TerminatingKeyStore>(std::move(made), terminationPolicy);
        OnReset();
    }

    void SetTerminationPolicy(TerminationPolicy* policy)
    {
        terminationPolicy = policy;
        if (base)
        {
            base->SetTerminationPolicy(policy);
        }
    }

protected:
    BaseFactory baseFactory;
    TerminationPolicy* terminationPolicy = nullptr;
    std::shared_ptr<TerminatingKeyStore> base;
};

// The only batch a TransactionKeyStore accepts: its entries become the store's pending writes.
class TransactionKeyStoreWriteBatch : public MemWriteBatch
{
public:
    using MemWriteBatch::MemWriteBatch;

    // Replays the entries in key order as the store's own Put and Delete.
    void ApplyAll(KeyStore* store) const
    {
        for (const Entry& entry : GetEntries())
        {
            if (entry.operation == KeyStoreOperation::Put)
            {
                store->Put(entry.key->GetMemRange(), entry.value->GetMemRange());
            }
            else if (entry.operation == KeyStoreOperation::Delete)
            {
                store->Delete(entry.key->GetMemRange());
            }
        }
    }
};

namespace TransactionKeyStoreDetail {

// The pending writes merged over the base iterator of the same range; a pending entry hides the
// base's record of its key, a tombstone hides it without standing in.
template <typename BaseIterator, typename Position, bool reverse>
class MergedIterator
{
public:
    MergedIterator(PendingMap* pending, const KeyRange& range,
                   std::shared_ptr<KeyComparator> comparator, std::unique_ptr<BaseIterator> base)
        : pending(pending)
        , begin(range.begin.GetMemRange())
        , end(range.end.GetMemRange())
        , comparator(std::move(comparator))
        , base(std::move(base))
    {}

    void MoveFirst()
    {
        if constexpr (reverse)
        {
            position = end.GetSize() == 0 ? pending->rbegin()
                                          : Position(pending->upper_bound(end.GetMemRange()));
        }
        else
        {
            position = pending->lower_bound(begin.GetMemRange());
        }
        pendingValid = PendingInRange();
        base->MoveFirst();
        baseValid = base->IsValid();
        Choose();
    }

    void MoveNext()
    {
        if (fromPending)
        {
            AdvancePending();
        }
        else
        {
            AdvanceBase();
        }
        Choose();
    }

    bool IsValid() const { return fromPending ? pendingValid : baseValid; }
    bool BaseHasMore() const { return base->HasMore(); }
    MemRange GetKey() const { return fromPending ? position->first : base->GetKey(); }
    MemRange GetValue() const
    {
        return fromPending ? position->second.GetMemRange() : base->GetValue();
    }

private:
    Position PendingEnd() const
    {
        if constexpr (reverse)
        {
            return pending->rend();
        }
        else
        {
            return pending->end();
        }
    }

    // The pending position lies inside the range (the side it walks towards).
    bool PendingInRange() const
    {
        if (position == PendingEnd())
        {
            return false;
        }
        const MemRange key = position->first;
        if constexpr (reverse)
        {
            return comparator->Compare(key, begin.GetMemRange()) >= 0;
        }
        else
        {
            return end.GetSize() == 0 || comparator->Compare(key, end.GetMemRange()) <= 0;
        }
    }

    // Whether the pending key comes after the base key in the walking direction.
    bool PendingAfter(int order) const { return reverse ? order < 0 : order > 0; }

    // Each side's range test is made once per step and kept: a base iterator's validity costs a
    // key comparison against the range end, and a scan asks for it at every element.
    void AdvancePending()
    {
        ++position;
        pendingValid = PendingInRange();
    }

    void AdvanceBase()
    {
        base->MoveNext();
        baseValid = base->IsValid();
    }

    void Choose()
    {
        while (pendingValid && baseValid)
        {
            const int order = comparator->Compare(position->first, base->GetKey());
            if (PendingAfter(order))
            {
                fromPending = false;
                return;
            }
            if (order == 0)
            {
                AdvanceBase();
            }
            if (position->second)
            {
                fromPending = true;
                return;
            }
            AdvancePending();
        }
        while (pendingValid && !position->second)
        {
            AdvancePending();
        }
        fromPending = pendingValid;
    }

    PendingMap* pending;
    MutableBuffer begin;
    MutableBuffer end;
    std::shared_ptr<KeyComparator> comparator;
    Position position;
    std::unique_ptr<BaseIterator> base;
    bool fromPending = false;
    bool pendingValid = false;
    bool baseValid = false;
};

} // namespace TransactionKeyStoreDetail

class TransactionKeyStoreIterator final : public KeyStoreIterator
{
public:
    using Merged = TransactionKeyStoreDetail::MergedIterator<
        KeyStoreIterator, TransactionKeyStoreDetail::PendingMap::iterator, false>;

    explicit TransactionKeyStoreIterator(Merged merged)
        : merged(std::move(merged))
    {}

    void MoveFirst() override { merged.MoveFirst(); }
    void MoveNext() override { merged.MoveNext(); }
    bool IsValid() const override { return merged.IsValid(); }
    bool HasMore() const override { return merged.BaseHasMore(); }
    MemRange GetKey() const override { return merged.GetKey(); }
    MemRange GetValue() const override { return merged.GetValue(); }

private:
    Merged merged;
};

class TransactionKeyStoreReverseIterator final : public KeyStoreReverseIterator
{
public:
    using Merged = TransactionKeyStoreDetail::MergedIterator<
        KeyStoreReverseIterator, TransactionKeyStoreDetail::PendingMap::reverse_iterator, true>;

    explicit TransactionKeyStoreReverseIterator(Merged merged)
        : merged(std::move(merged))
    {}

    void MoveFirst() override { merged.MoveFirst(); }
    void MoveNext() override { merged.MoveNext(); }
    bool IsValid() const override { return merged.IsValid(); }
    bool HasMore() const override { return false; }
    MemRange GetKey() const override { return merged.GetKey(); }
    MemRange GetValue() const override { return merged.GetValue(); }

private:
    Merged merged;
};

// The cache's bookkeeping store: writes wait in memory until the cache transaction commits them
// to the base in one batch, reads see them ahead of the base. Used from the cache actor only;
// the pending writes must not be emptied while an iterator of the store exists.
class TransactionKeyStore : public KeyStore, public ResettableKeyStore
{
public:
    explicit TransactionKeyStore(BaseFactory factory)
        : ResettableKeyStore(std::move(factory))
        , comparator(base->GetComparator())
    {
        MakeLayers();
    }

    MemRange Get(const MemRange& key, MutableBufferBase* out,
                 const SnapshotHandle* snapshot = nullptr) const override
    {
        RefuseSnapshot(snapshot);
        const auto found = Find(key);
        if (!found)
        {
            return base->Get(key, out, nullptr);
        }
        if (!(*found)->second)
        {
            THROW_EXCEPTION(std::out_of_range("Key not found."));
        }
        const MemRange value = (*found)->second.GetMemRange();
        return out->Copy(value, 0, value.GetSize());
    }

    std::optional<MemRange> TryGet(const MemRange& key, MutableBufferBase* out,
                                   const SnapshotHandle* snapshot = nullptr) const override
    {
        RefuseSnapshot(snapshot);
        const auto found = Find(key);
        if (!found)
        {
            return base->TryGet(key, out, nullptr);
        }
        if (!(*found)->second)
        {
            return std::nullopt;
        }
        const MemRange value = (*found)->second.GetMemRange();
        return out->Copy(value, 0, value.GetSize());
    }

    bool Exists(const MemRange& key, const SnapshotHandle* snapshot = nullptr) const override
    {
        RefuseSnapshot(snapshot);
        const auto found = Find(key);
        if (!found)
        {
            return base->Exists(key, nullptr);
        }
        return static_cast<bool>((*found)->second);
    }

    void Put(const MemRange& key, const MemRange& value) override
    {
        if (key.GetSize() == 0)
        {
            THROW_EXCEPTION(std::invalid_argument("Key cannot be empty."));
        }
        pending->Set(key, value, true);
    }

    void Delete(const MemRange& key) override
    {
        if (key.GetSize() == 0)
        {
            return;
        }
        pending->Set(key, MemRange(), false);
    }

    std::shared_ptr<WriteBatch> CreateWriteBatch() override
    {
        return std::make_shared<TransactionKeyStoreWriteBatch>(comparator);
    }

    void CommitWrites(const std::shared_ptr<WriteBatch>& batch) override
    {
        const auto* own = dynamic_cast<const TransactionKeyStoreWriteBatch*>(batch.get());
        if (own == nullptr)
        {
            THROW_EXCEPTION(std::bad_cast());
        }
        own->ApplyAll(this);
    }

    std::unique_ptr<KeyStoreIterator> GetIterator(const KeyRange& range,
                                                  const SnapshotHandle* = nullptr) override
    {
        std::unique_ptr<KeyStoreIterator> below = base->GetIterator(range, nullptr);
        if (!held->IsEmpty())
        {
            below =
                std::make_unique<TransactionKeyStoreIterator>(TransactionKeyStoreIterator::Merged(
                    &held->Entries(), range, comparator, std::move(below)));
        }
        auto iterator =
            std::make_unique<TransactionKeyStoreIterator>(TransactionKeyStoreIterator::Merged(
                &pending->Entries(), range, comparator, std::move(below)));
        iterator->MoveFirst();
        return iterator;
    }

    // With nothing pending or held inside the range the base answers alone, from its kept read
    // view: a walk of the bookkeeping that takes one record at a time does not build merged
    // iterators for it while other records (use times, held clean pages) wait for a commit.
    // The snapshot is ignored, as GetIterator ignores it.
    bool VisitUntilChosen(const MemRange& begin, const MemRange& end, const RecordChooser& choose,
                          const SnapshotHandle* = nullptr) override
    {
        if (!pending->HasEntryIn(begin, end) && !held->HasEntryIn(begin, end))
        {
            return base->VisitUntilChosen(begin, end, choose, nullptr);
        }
        return KeyStore::VisitUntilChosen(begin, end, choose, nullptr);
    }

    std::unique_ptr<KeyStoreReverseIterator>
    GetReverseIterator(const KeyRange& range, const SnapshotHandle* = nullptr) override
    {
        std::unique_ptr<KeyStoreReverseIterator> below = base->GetReverseIterator(range, nullptr);
        if (!held->IsEmpty())
        {
            below = std::make_unique<TransactionKeyStoreReverseIterator>(
                TransactionKeyStoreReverseIterator::Merged(&held->Entries(), range, comparator,
                                                           std::move(below)));
        }
        auto iterator = std::make_unique<TransactionKeyStoreReverseIterator>(
            TransactionKeyStoreReverseIterator::Merged(&pending->Entries(), range, comparator,
                                                       std::move(below)));
        iterator->MoveFirst();
        return iterator;
    }

    std::unique_ptr<SnapshotHandle> CreateSnapshot() override { NotImplemented(); }
    KeyStoreCounters GetStats() const override { return base->GetStats(); }
    void ReleaseSnapshot(std::unique_ptr<SnapshotHandle>) override { NotImplemented(); }
    void Flush() override { base->Flush(); }
    std::shared_ptr<KeyComparator> GetComparator() const override { return comparator; }
    KeyStoreStats GetKeyStoreStats() override { return base->GetKeyStoreStats(); }
    void DeleteAll() override { NotImplemented(); }
    void Backup(const boost::filesystem::path&) override { NotImplemented(); }
    void WaitForIdle() override {}
    void Reconfigure(const Config::SettingList&) override { NotImplemented(); }

    void OnReset() override
    {
        comparator = base->GetComparator();
        MakeLayers();
    }

    // The transaction's batch of the base; pending writes made before it are kept.
    void Begin() { baseBatch = base->CreateWriteBatch(); }

    // Writes the held entries and then every pending entry to the base in one batch, a pending
    // entry in place of a held one of the same key. When the base fails, the held and pending
    // writes and the filled batch stay for the caller to decide.
    void Commit()
    {
        const auto add = [this](const MemRange& key,
                                const TransactionKeyStoreDetail::PendingValue& value) {
            if (value)
            {
                baseBatch->Put(key, value.GetMemRange());
            }
            else
            {
                baseBatch->Delete(key);
            }
        };
        MergeLayers(add);
        base->CommitWrites(baseBatch);
        held->Clear();
        pending->Clear();
        baseBatch.reset();
    }

    // Ends the transaction without writing: its pending entries become held ones, which reads
    // see as before and which the next Commit writes in its batch, so they reach the base
    // together with that commit's entries or not at all. A Rollback leaves them. Only for
    // changes that may be lost with the process as long as what follows them is lost too.
    void Hold()
    {
        if (held->IsEmpty())
        {
            held.swap(pending);
        }
        else if (!held->IsMostlyAbandoned())
        {
            // The pending entries go into the held layer, at the cost of the pending ones alone:
            // a cache that holds the records of one read after another until a commit would
            // otherwise copy all it holds at every hold.
            held->SetAll(*pending);
        }
        else
        {
            // Both layers merged into the spare one, not the pending entries copied into the
            // held layer: the rooms of held values that longer ones replaced would stay in its
            // arena until the next commit, however many transactions hold before it.
            try
            {
                MergeLayers([this](const MemRange& key,
                                   const TransactionKeyStoreDetail::PendingValue& value) {
                    spare->Set(key, value.GetMemRange(), value.present);
                });
            }
            catch (...)
            {
                // Both layers are as they were; the spare one must be empty for the next Hold.
                spare->Clear();
                throw;
            }
            held.swap(spare);
            spare->Clear();
        }
        pending->Clear();
        baseBatch.reset();
    }

    bool HasHeldWrites() const { return !held->IsEmpty(); }

    void Rollback()
    {
        pending->Clear();
        baseBatch.reset();
    }

private:
    [[noreturn]] static void NotImplemented() { THROW_EXCEPTION(NotImplementedException()); }

    static void RefuseSnapshot(const SnapshotHandle* snapshot)
    {
        if (snapshot != nullptr)
        {
            NotImplemented();
        }
    }

    // The pending entry of the key, else its held one; none when neither layer has the key.
    std::optional<TransactionKeyStoreDetail::PendingMap::const_iterator>
    Find(const MemRange& key) const
    {
        for (const TransactionKeyStoreDetail::PendingWriteLayer* layer :
             {pending.get(), held.get()})
        {
            const auto found = layer->Find(key);
            if (found != layer->Entries().end())
            {
                return found;
            }
        }
        return std::nullopt;
    }

    // Visits the held entries and the pending ones in key order, a pending entry in place of a
    // held one of the same key: both layers are in key order, so one walk over the two.
    template <typename Visit>
    void MergeLayers(const Visit& visit) const
    {
        const TransactionKeyStoreDetail::PendingMap& heldEntries = held->Entries();
        auto heldEntry = heldEntries.begin();
        for (const auto& [key, value] : pending->Entries())
        {
            int order = -1;
            while (heldEntry != heldEntries.end() &&
                   (order = comparator->Compare(heldEntry->first, key)) < 0)
            {
                visit(heldEntry->first, heldEntry->second);
                ++heldEntry;
            }
            if (heldEntry != heldEntries.end() && order == 0)
            {
                ++heldEntry;
            }
            visit(key, value);
        }
        for (; heldEntry != heldEntries.end(); ++heldEntry)
        {
            visit(heldEntry->first, heldEntry->second);
        }
    }

    void MakeLayers()
    {
        using TransactionKeyStoreDetail::PendingWriteLayer;
        pending = std::make_unique<PendingWriteLayer>(comparator);
        held = std::make_unique<PendingWriteLayer>(comparator);
        spare = std::make_unique<PendingWriteLayer>(comparator);
    }

    std::shared_ptr<KeyComparator> comparator;
    std::shared_ptr<WriteBatch> baseBatch;
    std::unique_ptr<TransactionKeyStoreDetail::PendingWriteLayer> pending;
    // Entries of transactions that ended with Hold, waiting for the next Commit.
    std::unique_ptr<TransactionKeyStoreDetail::PendingWriteLayer> held;
    // Where a Hold merges the held and pending layers; empty between calls.
    std::unique_ptr<TransactionKeyStoreDetail::PendingWriteLayer> spare;
};
