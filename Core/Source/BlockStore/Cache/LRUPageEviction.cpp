/*
 * Orders pages for eviction by rewriting small store records as pages are added, used, locked and
 * deleted, and adjusts the in-memory counters in the same call. GiveNewSequence alone draws new
 * sequence numbers, so a page that gets one moves behind every other evictable page. Open takes
 * over the counters that Close wrote, provided they pass some bounds, while OpenForRecovery falls
 * back to scanning and recounting the records. One of the two has to run before the page
 * operations, which rely on the counters matching the records.
 */
#include "BlockStore/Cache/LRUPageEviction.h"

#include "BlockStore/Cache/CacheRecords.h"
#include "BlockStore/Cache/EvictionRecords.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Buffers/MutableBuffer.h"
#include "KeyStore/Common/KeyStore.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace BlockStore {

namespace LRUPageEvictionLocal {

using CacheRecords::DecodeCounter;
using CacheRecords::ReadCounter;
using CacheRecords::WriteCounter;
using EvictionRecords::CounterKey;
using EvictionRecords::NumberOf;
using EvictionRecords::PageSequenceKey;
using EvictionRecords::SequencePageKey;

// A counter record that an unclean end leaves missing: read without passing the store's
// termination guard for the expected miss, which is reported as the store reports a miss.
std::uint64_t ReadStoredCounter(const KeyStore& store, const ConstTuple& key)
{
    // The range read back may point into this buffer, so the number is decoded before the buffer
    // goes out of scope.
    MutableBuffer bytes;
    const std::optional<MemRange> read = store.TryGet(key.GetMemRange(), &bytes);
    if (!read)
    {
        THROW_EXCEPTION(std::out_of_range("Key not found"));
    }
    return DecodeCounter(*read);
}

// A counter record that recovery may find missing or short: false when it is unusable.
bool TryReadCounter(const KeyStore& store, const ConstTuple& key, std::uint64_t& value)
{
    MutableBuffer bytes;
    const std::optional<MemRange> read = store.TryGet(key.GetMemRange(), &bytes);
    // The size is checked before decoding: a value of 4 bytes counts as unusable, just like a
    // missing one, and leaves the output untouched.
    if (!read || read->GetSize() < sizeof(value))
    {
        return false;
    }
    value = DecodeCounter(*read);
    return true;
}

// The number of an "S" or "P" key; false for a key in those ranges whose number is not one.
bool TryNumberOf(const MemRange& key, std::uint64_t& number)
{
    try
    {
        number = NumberOf(ConstTuple(key));
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool AnyRecord(KeyStore& store, const KeyRange& range)
{
    return store.GetIterator(range)->IsValid();
}

void DeleteKeys(KeyStore& store, const std::vector<std::string>& keys)
{
    for (const std::string& key : keys)
    {
        store.Delete(MemRange(key.data(), key.size()));
    }
}

// The keys of a range, all read before any is deleted: a store's iterator need not survive
// writes into its own range.
std::vector<std::string> KeysOf(KeyStore& store, const KeyRange& range)
{
    std::vector<std::string> keys;
    for (auto iterator = store.GetIterator(range); iterator->IsValid(); iterator->MoveNext())
    {
        // Copied into a string because the iterator's key need not stay valid once it moves on.
        const MemRange key = iterator->GetKey();
        keys.emplace_back(key.GetBegin(), key.GetSize());
    }
    return keys;
}

} // namespace LRUPageEvictionLocal

using namespace LRUPageEvictionLocal;

LRUEviction::LRUEviction(std::shared_ptr<KeyStore> store,
                         std::shared_ptr<CacheTransactionContext> context)
    : Logger("DataCache.PageEviction")
    , store(std::move(store))
    , context(std::move(context))
{
    // The context receives plain pointers to members of this object, so the object must stay at
    // its address and take them back before it goes.
    this->context->AddListener(&lockedCount);
    this->context->AddListener(&evictableCount);
    this->context->AddListener(&lastUsedSequence);
}

LRUEviction::~LRUEviction()
{
    // The context is shared and may live longer than this object; a counter left registered would
    // be called after its destruction.
    context->RemoveListener(&lockedCount);
    context->RemoveListener(&evictableCount);
    context->RemoveListener(&lastUsedSequence);
}

// With reset, both record ranges are emptied and counting starts at 0. Without it, a missing
// counter record or an implausible value throws. The members may then hold a mix of old and new
// values, which is why RecoverState begins by zeroing them.
void LRUEviction::Open(bool reset)
{
    if (reset)
    {
        DeleteKeys(*store, KeysOf(*store, EvictionRecords::AllPageSequences()));
        DeleteKeys(*store, KeysOf(*store, EvictionRecords::EvictionOrder()));
        lastUsedSequence.value = 0;
        lockedCount.value = 0;
        evictableCount.value = 0;
    }
    else
    {
        lastUsedSequence.value =
            ReadStoredCounter(*store, CounterKey(EvictionRecords::lastUsedSequenceIndex));
        lockedCount.value =
            ReadStoredCounter(*store, CounterKey(EvictionRecords::lockedCountIndex));
        evictableCount.value =
            ReadStoredCounter(*store, CounterKey(EvictionRecords::evictableCountIndex));
        VerifySequenceCounter();
    }
    // Done only after the counters were read and verified. From here on the members are the sole
    // copy, so a process that ends without Close leaves nothing for the next Open(false) to read,
    // and that open throws.
    DeleteCounterRecords();
    LogCounters("Opening");
}

void LRUEviction::OpenForRecovery(std::uint64_t pageCount, const DroppedPageCallback& dropped)
{
    // Whatever error Open raises leads to the recovery; the error itself is not passed on to the
    // caller.
    ExecuteGuarded([this] { Open(false); },
                   [&](std::exception_ptr) {
                       if (IsEnabled(LogLevel::Warning))
                       {
                           Log(LogLevel::Warning, "ReOpen failed. Doing a thorough recovery.");
                       }
                       RecoverState(pageCount, dropped);
                   });
}

// Rebuilds the counters in two scans. The first checks each page's record against its order record
// and counts the survivors; the second drops order records that no surviving page points back to.
// The first scan's deletions must be finished before the second begins, because the second judges
// by the page records that are left. For example, if page 3 names sequence 7 but sequence 7 names
// page 5, page 3 is dropped and reported, and sequence 7 stays only if page 5 names it.
void LRUEviction::RecoverState(std::uint64_t pageCount, const DroppedPageCallback& dropped)
{
    lastUsedSequence.value = 0;
    lockedCount.value = 0;
    evictableCount.value = 0;

    // Invalid records are dropped after each scan, so that no iterator sees its range change.
    std::vector<std::string> invalidKeys;
    std::vector<std::uint64_t> droppedPages;
    // Only collects; finishScan does the deleting. Without a known page the record goes silently,
    // with no call to the callback.
    const auto drop = [&](const MemRange& key, bool pageKnown, std::uint64_t page) {
        invalidKeys.emplace_back(key.GetBegin(), key.GetSize());
        if (pageKnown)
        {
            droppedPages.push_back(page);
        }
    };
    // The records are deleted before the callback runs, so the owner hears of a page only once its
    // invalid record is gone. Both lists are then emptied for the next scan.
    const auto finishScan = [&] {
        DeleteKeys(*store, invalidKeys);
        for (const std::uint64_t page : droppedPages)
        {
            dropped(page);
        }
        invalidKeys.clear();
        droppedPages.clear();
    };

    const auto dropGarbageKey = [&](const MemRange& key) {
        if (IsEnabled(LogLevel::Warning))
        {
            Log(LogLevel::Warning,
                "Dropping an eviction record with a damaged key: ", ConstTuple(key).ToString());
        }
        drop(key, false, 0);
    };

    for (auto iterator = store->GetIterator(EvictionRecords::AllPageSequences());
         iterator->IsValid(); iterator->MoveNext())
    {
        std::uint64_t page = 0;
        if (!TryNumberOf(iterator->GetKey(), page))
        {
            dropGarbageKey(iterator->GetKey());
            continue;
        }
        const MemRange value = iterator->GetValue();
        std::uint64_t pageOfSequence = 0;
        // The order of the tests matters: the size is checked before the value is decoded, and the
        // order record is looked up only for a sequence other than 0. With a page count of 10,
        // page 9 can pass and page 10 is dropped, whatever its value.
        const bool valid =
            page < pageCount && value.GetSize() >= sizeof(std::uint64_t) &&
            (DecodeCounter(value) == 0 ||
             (TryReadCounter(*store, SequencePageKey(DecodeCounter(value)), pageOfSequence) &&
              pageOfSequence == page));
        if (!valid)
        {
            drop(iterator->GetKey(), true, page);
        }
        else if (DecodeCounter(value) == 0)
        {
            ++lockedCount.value;
        }
        else
        {
            ++evictableCount.value;
        }
    }
    finishScan();

    for (auto iterator = store->GetIterator(EvictionRecords::EvictionOrder()); iterator->IsValid();
         iterator->MoveNext())
    {
        std::uint64_t sequence = 0;
        if (!TryNumberOf(iterator->GetKey(), sequence))
        {
            dropGarbageKey(iterator->GetKey());
            continue;
        }
        const MemRange value = iterator->GetValue();
        if (value.GetSize() < sizeof(std::uint64_t))
        {
            // Which page it meant is unknown; the page's own record decides its fate.
            drop(iterator->GetKey(), false, 0);
            continue;
        }
        const std::uint64_t page = DecodeCounter(value);
        std::uint64_t sequenceOfPage = 0;
        // Only the order record that the page itself names is kept. If sequences 4 and 9 both name
        // page 2 and page 2 holds 9, then 4 is dropped without reporting the page, and 9 stays.
        if (page < pageCount && TryReadCounter(*store, PageSequenceKey(page), sequenceOfPage) &&
            sequenceOfPage == sequence)
        {
            // The scan goes upwards, so the last assignment leaves the highest surviving sequence,
            // and new ones continue above it. With no survivor it remains 0.
            lastUsedSequence.value = sequence;
        }
        else
        {
            // A page whose own record survived the first scan is still in use under another
            // sequence: handing it to the free list would give it out twice.
            drop(iterator->GetKey(), !store->Exists(PageSequenceKey(page).GetMemRange()), page);
        }
    }
    finishScan();
    // An Open that failed its checks leaves its counter records behind; removing them keeps the
    // rule that an open strategy has none stored.
    DeleteCounterRecords();
    LogCounters("Opening");
}

void LRUEviction::Close()
{
    // Open(false) needs all three records; if one is missing, it throws, and OpenForRecovery has
    // to recount.
    WriteCounter(*store, CounterKey(EvictionRecords::lastUsedSequenceIndex),
                 lastUsedSequence.value);
    WriteCounter(*store, CounterKey(EvictionRecords::lockedCountIndex), lockedCount.value);
    WriteCounter(*store, CounterKey(EvictionRecords::evictableCountIndex), evictableCount.value);
    LogCounters("Closing");
}

void LRUEviction::SetEvictionFilter(EvictionFilter filter)
{
    evictionFilter = std::move(filter);
}

// Expects a page without an order record. An evictable page added again would leave its old order
// record behind and be counted twice.
void LRUEviction::Add(std::uint64_t page)
{
    GiveNewSequence(page);
    ++evictableCount.value;
}

void LRUEviction::AddLocked(std::uint64_t page)
{
    // 0 can mark a locked page because GiveNewSequence increments before use, so the first
    // sequence it gives is 1.
    WriteCounter(*store, PageSequenceKey(page), 0);
    ++lockedCount.value;
}

void LRUEviction::Touch(std::uint64_t page)
{
    const std::uint64_t sequence = ReadSequence(page);
    if (sequence == 0)
    {
        return;
    }
    // The old order record has to go first, as the page's record is the only place that names its
    // sequence. With page 5 at sequence 7 and the counter at 12, record 7 is deleted and page 5
    // gets sequence 13.
    store->Delete(SequencePageKey(sequence).GetMemRange());
    GiveNewSequence(page);
}

// Returns true when the page was evictable and false when it was locked. Its record is deleted
// last, since it tells which order record and which counter are affected.
bool LRUEviction::Delete(std::uint64_t page)
{
    const std::uint64_t sequence = ReadSequence(page);
    if (sequence == 0)
    {
        --lockedCount.value;
    }
    else
    {
        store->Delete(SequencePageKey(sequence).GetMemRange());
        --evictableCount.value;
    }
    store->Delete(PageSequenceKey(page).GetMemRange());
    return sequence != 0;
}

// Only chooses pages: the chosen ones keep their records and stay counted as evictable until the
// caller deletes or locks them. The result can be shorter than asked when the filter refuses pages
// or the order runs out. With the order 4, 8, 6, a count of 2 and a filter refusing 8, pages 4 and
// 6 are returned and all three move to the end in that order, so refused pages do not block the
// front of the next call.
PageDescriptors LRUEviction::EvictPages(std::uint64_t count)
{
    PageDescriptors chosen;
    std::vector<std::uint64_t> visited;
    // The "P" records stay as they are while they are walked; every visited page moves to the
    // most recently used end afterwards, also when the walk fails, so that the order is whole.
    ExecuteWithAwaitingCleanup(
        [&] {
            for (auto iterator = store->GetIterator(EvictionRecords::EvictionOrder());
                 count > 0 && iterator->IsValid(); iterator->MoveNext())
            {
                const std::uint64_t page = DecodeCounter(iterator->GetValue());
                // Noted before the filter is asked, so that a page whose filter call throws is
                // moved as well.
                visited.push_back(page);
                if (!evictionFilter || evictionFilter(page))
                {
                    chosen.push_back(PageOnlyDescriptor(page));
                    --count;
                }
            }
        },
        [&] {
            for (const std::uint64_t page : visited)
            {
                Touch(page);
            }
        });
    return chosen;
}

bool LRUEviction::IsEvictable(std::uint64_t page)
{
    return ReadSequence(page) != 0;
}

// Locks do not nest: a second call returns false and changes nothing, and a single Unlock makes
// the page evictable again.
bool LRUEviction::Lock(std::uint64_t page)
{
    const std::uint64_t sequence = ReadSequence(page);
    if (sequence == 0)
    {
        return false;
    }
    store->Delete(SequencePageKey(sequence).GetMemRange());
    WriteCounter(*store, PageSequenceKey(page), 0);
    --evictableCount.value;
    ++lockedCount.value;
    return true;
}

// Expects a locked page, as the locked count drops by one whatever the sequence is. Add then draws
// a new sequence, so the page comes back as the most recently used and not at its former place.
void LRUEviction::Unlock(std::uint64_t page)
{
    const std::uint64_t sequence = ReadSequence(page);
    store->Delete(SequencePageKey(sequence).GetMemRange());
    --lockedCount.value;
    Add(page);
}

std::uint64_t LRUEviction::GetLockedPageCount()
{
    return lockedCount.value;
}

std::uint64_t LRUEviction::GetEvictablePageCount()
{
    return evictableCount.value;
}

std::uint64_t LRUEviction::GetLastUsedPageId()
{
    // This is the highest page id that has a record, locked or evictable, and not the page that
    // was used most recently.
    auto iterator = store->GetReverseIterator(EvictionRecords::AllPageSequences());
    return iterator->IsValid() ? NumberOf(ConstTuple(iterator->GetKey())) : PageDescriptor::noPage;
}

std::uint64_t LRUEviction::ReadSequence(std::uint64_t page) const
{
    return ReadCounter(*store, PageSequenceKey(page));
}

void LRUEviction::GiveNewSequence(std::uint64_t page)
{
    // Overwrites the page's former sequence, so a caller whose page already has an order record
    // must delete that record beforehand.
    ++lastUsedSequence.value;
    WriteCounter(*store, PageSequenceKey(page), lastUsedSequence.value);
    WriteCounter(*store, SequencePageKey(lastUsedSequence.value), page);
}

void LRUEviction::VerifySequenceCounter()
{
    auto iterator = store->GetReverseIterator(EvictionRecords::EvictionOrder());
    // The counter may be higher than the highest record, because the newest pages may have been
    // locked or deleted since. With a counter of 12, a highest record of 12 or 9 passes and 13
    // throws.
    if (iterator->IsValid() && NumberOf(ConstTuple(iterator->GetKey())) > lastUsedSequence.value)
    {
        THROW_EXCEPTION(
            InvalidStateException("The stored biggest eviction sequence number is not correct"));
    }
    VerifyPageCounters();
}

void LRUEviction::VerifyPageCounters()
{
    // Damaged counters would be trusted for as long as the cache runs; these bounds cost a few
    // seeks, and a counter outside them sends the open to the recount of the records.
    const std::uint64_t locked = lockedCount.value;
    const std::uint64_t evictable = evictableCount.value;
    const std::uint64_t lastPage = GetLastUsedPageId();
    const bool anyInUse = lastPage != PageDescriptor::noPage;
    // Each page in use has one "S" record, so there are no more of them than page ids up to the
    // highest one.
    const std::uint64_t pageIds = anyInUse ? lastPage + 1 : 0;
    // The first test keeps the subtraction from wrapping below 0. If the highest page is 9, there
    // are 10 ids: 4 locked and 6 evictable pages pass, while 4 and 7 do not. Evictable pages hold
    // distinct sequences starting at 1, so they cannot outnumber the last sequence. The remaining
    // tests compare zero counts with empty record ranges.
    const bool plausible =
        locked <= pageIds && evictable <= pageIds - locked &&
        (locked + evictable != 0) == anyInUse && evictable <= lastUsedSequence.value &&
        (evictable != 0) ==
            LRUPageEvictionLocal::AnyRecord(*store, EvictionRecords::EvictionOrder());
    if (!plausible)
    {
        THROW_EXCEPTION(InvalidStateException("The stored eviction counters are not plausible"),
                        locked, evictable, lastUsedSequence.value, lastPage);
    }
}

void LRUEviction::DeleteCounterRecords()
{
    store->Delete(CounterKey(EvictionRecords::lastUsedSequenceIndex).GetMemRange());
    store->Delete(CounterKey(EvictionRecords::lockedCountIndex).GetMemRange());
    store->Delete(CounterKey(EvictionRecords::evictableCountIndex).GetMemRange());
}

void LRUEviction::LogCounters(const char* action)
{
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, action,
            " CacheEvictionStrategy with lastUsedSequence=", lastUsedSequence.value,
            ", lockedCount=", lockedCount.value, ", evictableCount=", evictableCount.value);
    }
}

} // namespace BlockStore
