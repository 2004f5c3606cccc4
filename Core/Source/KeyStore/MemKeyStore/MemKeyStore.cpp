/*
 * Serves reads and writes from a stack of key maps: writes go into the top map, while a read goes
 * there or to the layer a snapshot holds. Opening a snapshot, or an iterator without one, takes a
 * frozen layer from the top map, and closing it hands the layer back through ReleaseLayer, which
 * may merge it into the newer one. Each merge raises a counter; iterators and VisitUntilChosen
 * compare it before every step, since their cursors can't be advanced across a merge. The
 * destructors of handles and iterators take the store's lock themselves, so they must run while
 * the calling thread doesn't hold it.
 */
#include "KeyStore/MemKeyStore/MemKeyStore.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/ProfileScope.h"
#include "KeyStore/MemKeyStore/MemWriteBatch.h"

#include <mutex>
#include <stdexcept>
#include <typeinfo>

// The member copies the pointer before the map takes the parameter by move; this relies on
// `comparator` being declared before `top` in the class. Both then share one comparator object,
// which CommitWrites relies on when it compares pointers.
MemKeyStore::MemKeyStore(std::shared_ptr<KeyComparator> comparator)
    : comparator(comparator)
    , top(std::make_shared<KeyMap>(std::move(comparator)))
{}

MemKeyStore::~MemKeyStore() = default;

// Returns a reference to the pointer held by the store or the handle, so a caller that must keep
// the layer alive, as MakeIterator does, has to copy it while still under the lock.
const std::shared_ptr<KeyMap>& MemKeyStore::GetMap(const SnapshotHandle* snapshot) const
{
    PROFILE_FUNCTION();
    if (snapshot == nullptr)
    {
        return top;
    }
    const auto* handle = dynamic_cast<const MemSnapshotHandle*>(snapshot);
    if (handle == nullptr)
    {
        THROW_EXCEPTION(std::bad_cast());
    }
    return handle->GetLayer();
}

MemRange MemKeyStore::Get(const MemRange& key, MutableBufferBase* out,
                          const SnapshotHandle* snapshot) const
{
    PROFILE_FUNCTION();
    if (key.GetSize() == 0)
    {
        THROW_EXCEPTION(std::invalid_argument("Key cannot be empty."));
    }
    std::lock_guard guard(lock);
    return GetMap(snapshot)->Get(key, *out);
}

bool MemKeyStore::Exists(const MemRange& key, const SnapshotHandle* snapshot) const
{
    PROFILE_FUNCTION();
    if (key.GetSize() == 0)
    {
        THROW_EXCEPTION(std::invalid_argument("Key cannot be empty."));
    }
    std::lock_guard guard(lock);
    return GetMap(snapshot)->Exists(key);
}

// A miss returns nullopt and leaves `out` untouched; on a hit the value is copied while the lock
// is still held. `out` must not be null.
std::optional<MemRange> MemKeyStore::TryGet(const MemRange& key, MutableBufferBase* out,
                                            const SnapshotHandle* snapshot) const
{
    PROFILE_FUNCTION();
    if (key.GetSize() == 0)
    {
        THROW_EXCEPTION(std::invalid_argument("Key cannot be empty."));
    }
    std::lock_guard guard(lock);
    const KeyMap::BufferPointer value = GetMap(snapshot)->Find(key);
    if (value == nullptr)
    {
        return std::nullopt;
    }
    return out->Copy(value->GetMemRange(), 0, 0);
}

void MemKeyStore::Put(const MemRange& key, const MemRange& value)
{
    PROFILE_FUNCTION();
    std::lock_guard guard(lock);
    top->Put(key, value);
    // Counters and write sequence move only after the map took the record, so a put that throws
    // changes neither.
    ++stats.puts;
    ++stats.commits;
    writeSequences.NoteWrite(key);
}

void MemKeyStore::Delete(const MemRange& key)
{
    PROFILE_FUNCTION();
    std::lock_guard guard(lock);
    top->Delete(key);
    ++stats.commits;
    ++stats.deletes;
    writeSequences.NoteWrite(key);
}

std::shared_ptr<WriteBatch> MemKeyStore::CreateWriteBatch()
{
    PROFILE_FUNCTION();
    return std::make_shared<MemWriteBatch>(comparator);
}

// Entries are sorted and checked before the lock is taken, so other threads don't wait for the
// sort and a refused batch leaves the store unchanged. All entries are then applied under one hold
// of the lock, so no reader sees half a batch.
void MemKeyStore::CommitWrites(const std::shared_ptr<WriteBatch>& batch)
{
    PROFILE_FUNCTION();
    const auto* memBatch = dynamic_cast<const MemWriteBatch*>(batch.get());
    if (memBatch == nullptr)
    {
        THROW_EXCEPTION(std::bad_cast());
    }
    // An empty key would end every iteration that reaches it: the batch is refused whole.
    const MemWriteBatch::Entries& entries = memBatch->GetEntries();
    for (const MemWriteBatch::Entry& entry : entries)
    {
        if (entry.key->IsEmpty())
        {
            THROW_EXCEPTION(std::invalid_argument("Key cannot be empty."));
        }
    }
    std::lock_guard guard(lock);
    // Compares pointers, not behaviour: only the same comparator object proves that the batch is
    // sorted as the map is. Otherwise each entry is looked up on its own.
    if (memBatch->GetComparator() == comparator)
    {
        // The batch's entries come in the map's order: the writes walk the map once.
        KeyMap::OrderedWriter writer(*top);
        for (const MemWriteBatch::Entry& entry : entries)
        {
            if (entry.operation == KeyStoreOperation::Delete)
            {
                writer.Delete(entry.key);
            }
            else
            {
                writer.Put(entry.key, entry.value);
            }
        }
    }
    else
    {
        for (const MemWriteBatch::Entry& entry : entries)
        {
            if (entry.operation == KeyStoreOperation::Delete)
            {
                top->DeleteEntry(entry.key);
            }
            else
            {
                top->PutEntry(entry.key, entry.value);
            }
        }
    }
    ++stats.commits;
    // The batch counts calls, not surviving entries: three puts of one key write one record, yet
    // add 3 to `puts` and 1 to `commits`.
    stats += memBatch->GetCounters();
    KeyWriteSequences::Touched touched;
    for (const MemWriteBatch::Entry& entry : entries)
    {
        touched.Add(entry.key->GetMemRange());
    }
    writeSequences.NoteWrite(touched);
}

// Runs wholly under the lock because the iterator's constructor places its cursor. The layer is
// moved in, leaving no extra reference to upset the count ReleaseLayer tests.
template <typename Iterator>
std::unique_ptr<Iterator> MemKeyStore::MakeIterator(KeyRange range, const SnapshotHandle* snapshot)
{
    std::lock_guard guard(lock);
    // Without a snapshot the top map's contents are frozen first, so later writes don't show up in
    // the walk.
    auto layer = snapshot != nullptr ? GetMap(snapshot) : top->GetFrozenLayer();
    auto iterator = std::make_unique<Iterator>(*this, std::move(layer), std::move(range));
    ++stats.getIterators;
    return iterator;
}

std::unique_ptr<KeyStoreIterator> MemKeyStore::GetIterator(const KeyRange& range,
                                                           const SnapshotHandle* snapshot)
{
    PROFILE_FUNCTION();
    return MakeIterator<MemKeyStoreIterator>(range, snapshot);
}

std::unique_ptr<KeyStoreReverseIterator>
MemKeyStore::GetReverseIterator(const KeyRange& range, const SnapshotHandle* snapshot)
{
    PROFILE_FUNCTION();
    return MakeIterator<MemKeyStoreReverseIterator>(range, snapshot);
}

std::unique_ptr<KeyStoreIterator> MemKeyStore::GetIterator(KeyRange&& range,
                                                           const SnapshotHandle* snapshot)
{
    PROFILE_FUNCTION();
    return MakeIterator<MemKeyStoreIterator>(std::move(range), snapshot);
}

std::unique_ptr<KeyStoreReverseIterator>
MemKeyStore::GetReverseIterator(KeyRange&& range, const SnapshotHandle* snapshot)
{
    PROFILE_FUNCTION();
    return MakeIterator<MemKeyStoreReverseIterator>(std::move(range), snapshot);
}

// Returns true as soon as `choose` accepts a record, false when the walk runs out. With keys a, c,
// e and bounds b to d, it offers c, then finds e past the end and returns false.
bool MemKeyStore::VisitUntilChosen(const MemRange& begin, const MemRange& end,
                                   const RecordChooser& choose, const SnapshotHandle* snapshot)
{
    PROFILE_FUNCTION();
    // As MemKeyStoreIterator walks: the layer is held, and the store's lock taken, only to place
    // the cursor and to move it, so that a chooser may read the store again.
    struct HeldLayer
    {
        MemKeyStore& store;
        std::shared_ptr<KeyMap> layer;
        // Runs on every way out, including a throwing chooser. The layer is still null if GetMap
        // threw, and then there is nothing to release.
        ~HeldLayer()
        {
            if (layer)
            {
                store.ReleaseLayer(layer);
            }
        }
    } held{*this, nullptr};
    KeyMap::Cursor<false> cursor;
    KeyMap::Position position = KeyMap::End();
    std::uint64_t placedAtMerges = 0;
    {
        std::lock_guard guard(lock);
        held.layer = snapshot != nullptr ? GetMap(snapshot) : top->GetFrozenLayer();
        position = cursor.Seek(*held.layer, begin);
        placedAtMerges = layerMerges;
        ++stats.getIterators;
    }
    for (;;)
    {
        if (position.IsEnd() ||
            (!end.IsEmpty() && comparator->Compare(position.key->GetMemRange(), end) > 0))
        {
            return false;
        }
        if (choose(position.key->GetMemRange(), position.value->GetMemRange()))
        {
            return true;
        }
        std::lock_guard guard(lock);
        if (placedAtMerges == layerMerges)
        {
            position = cursor.Next();
            continue;
        }
        // A merge rebuilt maps under the walk: placed again after the current key.
        position = cursor.SeekAfter(*held.layer, position.key->GetMemRange());
        // Without this update every later step would search again instead of using the cheaper
        // Next.
        placedAtMerges = layerMerges;
    }
}

std::unique_ptr<SnapshotHandle> MemKeyStore::CreateSnapshot()
{
    PROFILE_FUNCTION();
    std::lock_guard guard(lock);
    return CreateSnapshotUnsafe();
}

std::unique_ptr<SnapshotHandle> MemKeyStore::CreateSnapshotUnsafe()
{
    PROFILE_FUNCTION();
    // The handle is built before the count rises, so a failed allocation leaves `openSnapshots`
    // right.
    auto handle = std::make_unique<MemSnapshotHandle>(*this, top->GetFrozenLayer());
    ++openSnapshots;
    return handle;
}

// Takes the pointer by reference, since a copy would raise the count tested below. If a snapshot
// and an iterator share a layer, the count is 3 with the newer layer: the first to go only drops
// its reference, the second sees 2 and merges.
void MemKeyStore::ReleaseLayer(std::shared_ptr<KeyMap>& layer)
{
    std::lock_guard guard(lock);
    // This holder and the newer layer: nobody else reads it any more.
    if (layer.use_count() == 2)
    {
        top->ReleaseLayer(layer);
        ++layerMerges;
    }
    // Dropped under the lock: otherwise two holders leaving together could both read 3, and
    // neither would merge.
    layer.reset();
}

KeyStoreCounters MemKeyStore::GetStats() const
{
    return {};
}

// The empty body still ends the snapshot: the handle is taken by value, so its destructor runs
// when the parameter goes away.
void MemKeyStore::ReleaseSnapshot(std::unique_ptr<SnapshotHandle> /*snapshot*/)
{}

void MemKeyStore::Flush()
{}

std::shared_ptr<KeyComparator> MemKeyStore::GetComparator() const
{
    return comparator;
}

KeyStoreStats MemKeyStore::GetKeyStoreStats()
{
    std::lock_guard guard(lock);
    // The live count is a separate atomic because a handle's destructor lowers it after the lock
    // is released; it's copied into the result only here.
    stats.openSnapshots = openSnapshots.load();
    return stats;
}

void MemKeyStore::DeleteAll()
{
    PROFILE_FUNCTION();
    std::lock_guard guard(lock);
    // Counted before Clear, which would leave nothing to count.
    stats.deletes += static_cast<std::uint64_t>(top->CountKeys());
    top->Clear();
    writeSequences.NoteEverything();
}

void MemKeyStore::Backup(const boost::filesystem::path& /*destination*/)
{
    THROW_EXCEPTION(NotImplementedException("This operation is not implemented."));
}

void MemKeyStore::WaitForIdle()
{}

void MemKeyStore::Reconfigure(const Config::SettingList& /*settings*/)
{}

MemSnapshotHandle::MemSnapshotHandle(MemKeyStore& store, std::shared_ptr<KeyMap> layer)
    : store(store)
    , layer(std::move(layer))
{}

MemSnapshotHandle::~MemSnapshotHandle()
{
    store.ReleaseLayer(layer);
    --store.openSnapshots;
}

template <typename Interface, bool Reverse>
BasicMemKeyStoreIterator<Interface, Reverse>::BasicMemKeyStoreIterator(
    MemKeyStore& store, std::shared_ptr<KeyMap> layer, KeyRange range)
    : store(store)
    , layer(std::move(layer))
    , range(std::move(range))
    , comparator(store.GetComparator())
    , position(KeyMap::End())
{
    // The maker already holds the lock, so MoveFirst, which takes it, can't be called here.
    MoveFirstLocked();
}

template <typename Interface, bool Reverse>
BasicMemKeyStoreIterator<Interface, Reverse>::~BasicMemKeyStoreIterator()
{
    store.ReleaseLayer(layer);
}

template <typename Interface, bool Reverse>
void BasicMemKeyStoreIterator<Interface, Reverse>::MoveFirstLocked()
{
    // A reverse walk starts at the upper bound, a forward one at the lower. The opposite bound is
    // checked in IsValid.
    position = cursor.Seek(*layer, Reverse ? range.end.GetMemRange() : range.begin.GetMemRange());
    placedAtMerges = store.GetLayerMerges();
}

template <typename Interface, bool Reverse>
void BasicMemKeyStoreIterator<Interface, Reverse>::MoveFirst()
{
    std::lock_guard guard(store.GetLock());
    MoveFirstLocked();
}

template <typename Interface, bool Reverse>
void BasicMemKeyStoreIterator<Interface, Reverse>::MoveNext()
{
    std::lock_guard guard(store.GetLock());
    if (placedAtMerges == store.GetLayerMerges())
    {
        position = cursor.Next();
        return;
    }
    // A merge rebuilt maps under the walk: placed again after the current key.
    if (position.IsEnd())
    {
        // At the end there is no current key to search from, so the walk stays ended, even after
        // later merges.
        return;
    }
    position = cursor.SeekAfter(*layer, position.key->GetMemRange());
    placedAtMerges = store.GetLayerMerges();
}

// Tests only the bound the walk moves towards, as the seek dealt with the other. Over b to d, a
// forward walk becomes invalid on reaching e, a reverse one on reaching a. An empty bound leaves
// that side open.
template <typename Interface, bool Reverse>
bool BasicMemKeyStoreIterator<Interface, Reverse>::IsValid() const
{
    if (position.IsEnd())
    {
        return false;
    }
    if constexpr (Reverse)
    {
        return range.begin.IsEmpty() ||
               comparator->Compare(position.key->GetMemRange(), range.begin.GetMemRange()) >= 0;
    }
    else
    {
        return range.end.IsEmpty() ||
               comparator->Compare(position.key->GetMemRange(), range.end.GetMemRange()) <= 0;
    }
}

// The header only declares these members, so other sources link against the two instantiations
// made here; another combination of arguments would need its own line.
template class BasicMemKeyStoreIterator<KeyStoreIterator, false>;
template class BasicMemKeyStoreIterator<KeyStoreReverseIterator, true>;
