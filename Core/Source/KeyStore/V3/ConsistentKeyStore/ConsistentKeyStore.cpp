/*
 * Keeps a running checksum in step with the contents of a wrapped key store. Opening takes the
 * starting checksum from the stored record or a full scan, then rewrites the record as dirty
 * before any change can come in. Put and Delete build a one-entry batch and go through
 * CommitWrites, so one place updates the checksum. CommitWrites works on a copy and adopts it
 * after the inner commit has returned. WriteRecord bypasses that path and commits the record
 * alone, at opening and at close.
 */
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStore.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/ClockUtils.h"
#include "Common/Utils/StringUtils.h"
#include "Common/Utils/UuidHelpers.h"
#include "DevSupport/DebugPointManager.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentWriteBatch.h"

#include <string_view>

namespace V3 {

namespace {

// Folds one byte string into the checksum by XOR of its digest. Mixing the same bytes a second
// time cancels the first, so this one function both adds an entry and removes it, in any order.
void Mix(const MemRange& bytes, ConsistentKeyStore::Checksum& checksum)
{
    MixUuid(std::string_view(bytes.GetBegin(), bytes.GetSize()), checksum);
}

// ReadRecord passes one key as both bounds to fetch a single entry, and so relies on the end bound
// being inclusive.
KeyRange RangeOf(const MemRange& begin, const MemRange& end)
{
    KeyRange range;
    range.begin = MutableBuffer(begin);
    range.end = MutableBuffer(end);
    return range;
}

// The version itself counts as writing checksums: a store of 1.25.0 without a record is reported,
// one of 1.24.9 is scanned without a report.
constexpr ExecutableVersion::SemVer firstVersionWritingChecksums{1, 25, 0};

} // namespace

// The base class is initialised first, so it reads the key store pointer before the parameters are
// moved away. The record's key is built from the moved-in member, which must therefore stay
// declared before it.
ConsistentKeyStore::ConsistentKeyStore(ConsistentKeyStoreParams&& movedParams)
    : ForwardingConsistentKeyStore(movedParams.keyStore)
    , Logger("ConsistentKeyStore")
    , params(std::move(movedParams))
    , checksumKey(MakeTuple(params.keySpace, std::uint8_t{0}))
{
    // Tested before the first store access, because the error paths below call it without looking
    // again.
    if (!params.corruptionCallback)
    {
        THROW_EXCEPTION(InvalidArgumentException("No corruption callback given."));
    }
    // A new store must be empty: its checksum starts at all zeros, the XOR of no entries, and no
    // scan confirms that.
    if (params.isNew)
    {
        if (IsEnabled(LogLevel::Notice))
        {
            Log(LogLevel::Notice, "Starting with empty metadata.");
        }
    }
    else
    {
        checksum = ComputeInitialChecksum();
    }
    // The dirty mark has to be stored before the first change, or a crash would leave a clean
    // record behind. If construction throws before this, the destructor does not run and the
    // record stays as it was found.
    RunReportingLowLevelErrors([&] { WriteRecord(checksum, true); });
}

ConsistentKeyStore::~ConsistentKeyStore()
{
    // An exception leaving a destructor would end the process, so the debug point is inside the
    // block too.
    try
    {
        DEBUG_POINT("ConsistentKeyStore.Destructor");
        WriteRecord(checksum, false);
    }
    catch (...)
    {
        if (IsEnabled(LogLevel::Error))
        {
            Log(LogLevel::Error,
                CurrentExceptionToString("Could not persist the checksum on close: "));
        }
    }
}

void ConsistentKeyStore::Put(const MemRange& key, const MemRange& value,
                             const OptionalValue& oldValue)
{
    // The old value passed in must be what the store holds for the key now. Nothing here reads the
    // store to compare, and a wrong one would leave the checksum off from then on.
    auto batch = CreateWriteBatch();
    batch->Put(key, value, oldValue);
    CommitWrites(batch);
}

void ConsistentKeyStore::Delete(const MemRange& key, const OptionalValue& oldValue)
{
    auto batch = CreateWriteBatch();
    batch->Delete(key, oldValue);
    CommitWrites(batch);
}

std::shared_ptr<ConsistentWriteBatchBase> ConsistentKeyStore::CreateWriteBatch()
{
    return std::make_shared<ConsistentWriteBatch>(params.keyStore->CreateWriteBatch(),
                                                  params.keyStore->GetComparator());
}

void ConsistentKeyStore::CommitWrites(const std::shared_ptr<ConsistentWriteBatchBase>& batch)
{
    // A null batch also yields null here and gets the same exception.
    auto* own = dynamic_cast<ConsistentWriteBatch*>(batch.get());
    if (own == nullptr)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("The write batch was not made by a ConsistentKeyStore."));
    }
    // Changes gather in a copy, so an exception from the visit or the commit leaves the member
    // matching what the store still holds.
    Checksum working = checksum;
    own->Visit([&](KeyStoreOperation operation, const MemRange& key, const OptionalValue& value,
                   const OptionalValue& oldValue) {
        // The record itself is in the batch only when an earlier commit of it failed; it is
        // written anew below.
        if (IsChecksumKey(key))
        {
            return;
        }
        switch (operation)
        {
        case KeyStoreOperation::Delete:
            // Without an old value the key held nothing, so removing it changes no entry.
            if (oldValue)
            {
                // Key and value were both mixed in when the entry was stored; mixing them again
                // removes both.
                Mix(key, working);
                Mix(*oldValue, working);
            }
            break;
        case KeyStoreOperation::Put:
            if (oldValue)
            {
                // The key's digest stays in when a value is replaced. With digests shortened to
                // one byte, key 0x0A and old value 0x03 give 0x09; mixing 0x03 again leaves 0x0A,
                // and a new value of 0x05 makes 0x0F.
                Mix(*oldValue, working);
            }
            else
            {
                Mix(key, working);
            }
            // A put must carry a value, since it is dereferenced unchecked.
            Mix(*value, working);
            break;
        }
    });
    DEBUG_POINT("ConsistentKeyStore.BeforeCommit");
    // The record travels in the same batch as the changes it covers. Committed separately, a crash
    // between the two would show up as a mismatch at the next open although no entry was damaged.
    const Tuple record = MakeRecordValue(working, true);
    own->GetWriteBatch()->Put(checksumKey.GetMemRange(), record.GetMemRange());
    params.keyStore->CommitWrites(own->GetWriteBatch());
    checksum = working;
    DEBUG_POINT("ConsistentKeyStore.AfterCommit");
}

ConsistentKeyStore::Checksum ConsistentKeyStore::CalculateActualChecksum() const
{
    if (IsEnabled(LogLevel::Notice))
    {
        Log(LogLevel::Notice, "Calculating checksum...");
    }
    // XOR makes the result independent of the iteration order, and an empty store gives all zeros.
    // The running checksum is not touched; callers decide what to do with the result.
    Checksum actual{};
    std::uint64_t keys = 0;
    const auto start = SteadyNow();
    const ChecksumProgress* progress = params.progress ? &*params.progress : nullptr;
    // An interval of 0 becomes 1, as the remainder taken in the loop would otherwise divide by
    // zero.
    const std::uint64_t interval =
        progress != nullptr && progress->interval > 0 ? progress->interval : 1;
    if (progress != nullptr && progress->callback)
    {
        progress->callback(0);
    }
    {
        // Open bounds: every key of the store, whatever its comparator.
        auto iterator = params.keyStore->GetIterator(KeyRange{});
        bool recordMet = false;
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            const MemRange key = iterator->GetKey();
            // The record's key occurs once, so after it is met the flag spares the comparison for
            // the remaining keys.
            if (!recordMet &&
                params.keyStore->GetComparator()->Compare(key, checksumKey.GetMemRange()) == 0)
            {
                recordMet = true;
                continue;
            }
            Mix(key, actual);
            Mix(iterator->GetValue(), actual);
            ++keys;
            if (progress != nullptr && progress->callback && keys % interval == 0)
            {
                progress->callback(keys);
            }
            DEBUG_POINT("ConsistentKeyStore.CalculateActualChecksum");
        }
    }
    // The final total is reported even if the loop just did so: with an interval of 1000, 2500
    // keys give 0, 1000, 2000, 2500, and 2000 keys give 0, 1000, 2000, 2000.
    if (progress != nullptr && progress->callback)
    {
        progress->callback(keys);
    }
    if (IsEnabled(LogLevel::Notice))
    {
        const double seconds = static_cast<double>(ElapsedSince(start) / 1000) / 1000.0;
        Log(LogLevel::Notice, "Checksum calculated in ", FormatDuration(seconds),
            ", total keys = ", keys);
    }
    return actual;
}

ConsistentKeyStore::RecordState ConsistentKeyStore::ReadRecord(Checksum& persisted) const
{
    // Errors from opening the iterator arise outside the try block below, so they reach the caller
    // as low-level errors and not as an invalid record.
    auto iterator =
        params.keyStore->GetIterator(RangeOf(checksumKey.GetMemRange(), checksumKey.GetMemRange()));
    if (!iterator->IsValid())
    {
        if (IsEnabled(LogLevel::Warning))
        {
            Log(LogLevel::Warning, "No checksum found in the database!");
        }
        return RecordState::Missing;
    }
    const char* problem = nullptr;
    std::uint64_t flag = 0;
    try
    {
        const ConstTuple value(iterator->GetValue());
        if (value.Count() != 2 || value.Get(0).GetType() != TupleElementType::Bytes ||
            value.Get(1).GetType() != TupleElementType::UInt8)
        {
            problem = "Inconsistent local file index: Invalid checksum key tuple!";
        }
        else if (value.Get(0).GetWord() != sizeof(persisted.data))
        {
            // For a bytes element the word is its length, which must be 16 here; the copy below
            // relies on that.
            problem = "Inconsistent local file index: Invalid checksum size!";
        }
        else if (flag = value.Get(1).GetWord(); flag > 1)
        {
            problem = "Inconsistent local file index: Invalid dirty flag!";
        }
        else
        {
            const MemRange bytes = value.Get(0).AsMemRange();
            std::copy(bytes.GetBegin(), bytes.GetEnd(), persisted.begin());
        }
    }
    catch (const std::exception&)
    {
        // Bytes that do not even decode as a tuple.
        problem = "Inconsistent local file index: Invalid checksum key tuple!";
    }
    if (problem != nullptr)
    {
        if (IsEnabled(LogLevel::Error))
        {
            Log(LogLevel::Error, problem);
        }
        return RecordState::Invalid;
    }
    // The flag has a meaning only from here on, as every malformed record has already returned. It
    // can now be just 0 or 1.
    if (flag == 0)
    {
        if (IsEnabled(LogLevel::Notice))
        {
            Log(LogLevel::Notice,
                "Valid database checksum (graceful exit): ", UuidToString(persisted));
        }
        return RecordState::Clean;
    }
    if (IsEnabled(LogLevel::Warning))
    {
        Log(LogLevel::Warning,
            "Ungraceful exit detected! Persisted checksum: ", UuidToString(persisted));
    }
    return RecordState::Dirty;
}

ConsistentKeyStore::Checksum ConsistentKeyStore::ComputeInitialChecksum()
{
    Checksum persisted{};
    RecordState state = RecordState::Missing;
    if (!RunReportingLowLevelErrors([&] { state = ReadRecord(persisted); }))
    {
        return Checksum{};
    }
    switch (state)
    {
    case RecordState::Clean:
        // A clean record is taken without a scan, which keeps opening after a normal close short.
        return persisted;
    case RecordState::Dirty:
    {
        // If the scan hit a low-level failure and the callback returned, this is all zeros, and a
        // nonzero persisted checksum is then reported as a mismatch as well.
        const Checksum actual = Recompute();
        if (actual != persisted)
        {
            if (IsEnabled(LogLevel::Error))
            {
                Log(LogLevel::Error,
                    "Mismatched database checksum after ungraceful exit! Persisted checksum: ",
                    UuidToString(persisted), ", actual checksum: ", UuidToString(actual));
            }
            params.corruptionCallback(KeyStoreCorruptionError::InvalidChecksum,
                                      "Mismatched database checksum detected!");
        }
        else if (IsEnabled(LogLevel::Notice))
        {
            Log(LogLevel::Notice,
                "Valid database checksum after ungraceful exit: ", UuidToString(actual));
        }
        // The recomputed value is returned even on a mismatch, so that later commits build on the
        // entries the store really holds.
        return actual;
    }
    case RecordState::Invalid:
        // Reported before the scan, so a callback that throws spares the full read.
        params.corruptionCallback(KeyStoreCorruptionError::CorruptedChecksumKey,
                                  "Detected invalid checksum key-value pair!");
        return Recompute();
    case RecordState::Missing:
        if (params.version >= firstVersionWritingChecksums)
        {
            params.corruptionCallback(KeyStoreCorruptionError::MissingChecksum,
                                      "Inconsistent local file index: missing metadata checksum.");
        }
        return Recompute();
    }
    // Reached only if the state is none of the enumerators; it gives every path a return value.
    return Recompute();
}

ConsistentKeyStore::Checksum ConsistentKeyStore::Recompute()
{
    Checksum actual{};
    if (!RunReportingLowLevelErrors([&] { actual = CalculateActualChecksum(); }))
    {
        return Checksum{};
    }
    return actual;
}

void ConsistentKeyStore::WriteRecord(const Checksum& value, bool dirty)
{
    // Uses a plain batch of the underlying store, since CommitWrites would always mark the record
    // dirty.
    auto batch = params.keyStore->CreateWriteBatch();
    const Tuple record = MakeRecordValue(value, dirty);
    batch->Put(checksumKey.GetMemRange(), record.GetMemRange());
    params.keyStore->CommitWrites(batch);
    checksum = value;
    if (IsEnabled(LogLevel::Notice))
    {
        Log(LogLevel::Notice, "Persisted checksum: ", UuidToString(value), " (",
            dirty ? "dirty" : "clean", ").");
    }
}

Tuple ConsistentKeyStore::MakeRecordValue(const Checksum& value, bool dirty) const
{
    // ReadRecord accepts exactly this shape, two elements with bytes first and a UInt8 second.
    // Changing it here alone would make each record read back as invalid.
    return MakeTuple(MemRange(reinterpret_cast<const char*>(value.data), sizeof(value.data)),
                     static_cast<std::uint8_t>(dirty ? 1 : 0));
}

bool ConsistentKeyStore::IsChecksumKey(const MemRange& key) const
{
    // Equality is left to the store's comparator, so a key counts as the record's exactly when the
    // store treats them as the same.
    return params.keyStore->GetComparator()->Compare(key, checksumKey.GetMemRange()) == 0;
}

template <typename Step>
bool ConsistentKeyStore::RunReportingLowLevelErrors(Step&& step)
{
    // Holds a copy of the message, because the exception object is gone once its handler ends.
    // Other exception types are not caught and pass to the caller.
    std::string failure;
    try
    {
        step();
        return true;
    }
    catch (const MetadataCorruptedException& error)
    {
        failure = error.what();
    }
    catch (const DataCorruptedException& error)
    {
        failure = error.what();
    }
    if (IsEnabled(LogLevel::Error))
    {
        Log(LogLevel::Error, failure);
    }
    // Outside the handlers: the callback may throw the very exception types caught above.
    params.corruptionCallback(KeyStoreCorruptionError::LowLevelError,
                              "Detected inconsistent local file index.");
    return false;
}

} // namespace V3
