/*
 * Serves object-store and URL calls from a StandInObjectStorage while a test steers and watches
 * them through a shared control. The store and URL operations, except ConstructBucketName, first
 * pass the actor's BeginCall, which asks the control's BeginCall for a delay, a failure and a
 * hold, then sleeps, waits and throws as told before the storage is touched. The control is shared
 * between the test and the actor, so its methods take its mutex; the list of held calls belongs to
 * the actor alone and has no lock. Releasing held calls is therefore sent to the actor as a call
 * of its own.
 */
#include "Support/ObjectStore/StandInObjectStore.h"

#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace StandInObjectStoreLocal {

// ListObjects stops a page as soon as it holds this many entries, without looking for more keys.
// With exactly 25 matches the first page is reported truncated and the next one is empty.
constexpr std::size_t ListPageSize = 25;

// Only the first argument acts as a wildcard, so the order matters: the armed or requested
// operation goes first, the operation of the actual call second.
bool Matches(StandInOperation armed, StandInOperation called)
{
    return armed == StandInOperation::Any || armed == called;
}

} // namespace StandInObjectStoreLocal

using namespace StandInObjectStoreLocal;

// Nothing is thrown here. The exception is built and thrown only when the actor's BeginCall runs
// the returned function, so it surfaces inside the call that is to fail.
StandInObjectStoreControl::ErrorThrower StandInObjectStoreControl::DefaultError()
{
    return [] { THROW_EXCEPTION(ObjectStoreException("Stand-in object store failure", true)); };
}

StandInObjectStoreControl::ErrorThrower StandInObjectStoreControl::StoreError(bool retriable)
{
    return [retriable] {
        THROW_EXCEPTION(ObjectStoreException("Stand-in object store failure", retriable));
    };
}

StandInObjectStoreControl::ErrorThrower StandInObjectStoreControl::ConnectionReset()
{
    return [] { THROW_EXCEPTION(ObjectStoreConnectionResetException()); };
}

StandInObjectStoreControl::ErrorThrower StandInObjectStoreControl::Inaccessible()
{
    return [] { THROW_EXCEPTION(ObjectStoreInaccessibleException()); };
}

StandInObjectStoreControl::ErrorThrower StandInObjectStoreControl::NonStoreError()
{
    return [] { THROW_EXCEPTION(std::runtime_error("Stand-in failure outside the object store")); };
}

void StandInObjectStoreControl::SetDelay(StandInOperation operation, std::int64_t delayMs)
{
    const std::lock_guard lock(mutex);
    // Replaces an earlier delay of the same operation. Entries for Any and for a single operation
    // are separate and add up in BeginCall.
    delays[operation] = delayMs;
}

void StandInObjectStoreControl::SetKeyDelay(const std::string& key, std::int64_t delayMs)
{
    const std::lock_guard lock(mutex);
    keyDelays[key] = delayMs;
}

void StandInObjectStoreControl::FailNthCall(StandInOperation operation, std::uint64_t n,
                                            ErrorThrower error)
{
    const std::lock_guard lock(mutex);
    // The relative n becomes an absolute call number, which BeginCall can compare with its
    // counters. After 3 GetObject calls, n = 2 arms number 5; n = 0 is taken as 1, since number 3
    // has already passed. An operation not called yet counts as 0.
    const std::uint64_t made =
        operation == StandInOperation::Any ? calls[StandInOperation::Any] : calls[operation];
    nthFailures.push_back({operation, made + std::max<std::uint64_t>(n, 1), std::move(error)});
}

void StandInObjectStoreControl::FailKey(const std::string& key, ErrorThrower error,
                                        StandInOperation operation)
{
    const std::lock_guard lock(mutex);
    // The entry is not used up by a failing call and stays until ClearFaults. When several entries
    // match a call, the one added first wins.
    keyFailures.push_back({key, operation, std::move(error)});
}

void StandInObjectStoreControl::FailNextCalls(StandInOperation operation, std::uint64_t count,
                                              ErrorThrower error)
{
    const std::lock_guard lock(mutex);
    // A count of 0 must not be stored: BeginCall decrements before it compares with 0, so 0 would
    // wrap to the largest value, which is Forever, and the failure would never run out.
    if (count > 0)
    {
        repeatedFailures.push_back({operation, count, std::move(error)});
    }
}

void StandInObjectStoreControl::CreateBucketAtWrite(const std::string& bucket, std::uint64_t n)
{
    const std::lock_guard lock(mutex);
    // One bucket can be armed at a time; a second request replaces the first. The number is
    // absolute, as in FailNthCall: after 4 PutObject calls, n = 3 arms number 7.
    bucketAtWrite.emplace(bucket,
                          calls[StandInOperation::PutObject] + std::max<std::uint64_t>(n, 1));
}

void StandInObjectStoreControl::ChangeReadByte(std::size_t index)
{
    const std::lock_guard lock(mutex);
    readByteToChange = index;
}

void StandInObjectStoreControl::ListPhantomObject(const std::string& suffix)
{
    const std::lock_guard lock(mutex);
    phantomSuffix = suffix;
}

void StandInObjectStoreControl::KeepDeletedObjects()
{
    const std::lock_guard lock(mutex);
    keepDeletedObjects = true;
}

// The holds, the call counters and the logs are left as they are. A call already past the
// control's BeginCall keeps the delay and the failure it was given there, so it can still fail
// after this.
void StandInObjectStoreControl::ClearFaults()
{
    const std::lock_guard lock(mutex);
    delays.clear();
    keyDelays.clear();
    nthFailures.clear();
    keyFailures.clear();
    repeatedFailures.clear();
    bucketAtWrite.reset();
    readByteToChange.reset();
    phantomSuffix.reset();
    keepDeletedObjects = false;
}

void StandInObjectStoreControl::Hold(StandInOperation operation)
{
    const std::lock_guard lock(mutex);
    holds.push_back(operation);
}

std::uint64_t StandInObjectStoreControl::HeldCalls() const
{
    const std::lock_guard lock(mutex);
    return heldCalls;
}

void StandInObjectStoreControl::Unhold(StandInOperation operation)
{
    const std::lock_guard lock(mutex);
    // Hold may have added the same operation several times; every copy goes at once, so holds do
    // not nest.
    std::erase_if(holds, [operation](StandInOperation held) {
        return operation == StandInOperation::Any || held == operation;
    });
}

void StandInObjectStoreControl::CountHeld(std::int64_t change)
{
    const std::lock_guard lock(mutex);
    // The sum is done in signed arithmetic because ReleaseHeld passes a negative change: 3 held
    // calls and a change of -2 leave 1.
    heldCalls = static_cast<std::uint64_t>(static_cast<std::int64_t>(heldCalls) + change);
}

std::uint64_t StandInObjectStoreControl::Calls(StandInOperation operation) const
{
    const std::lock_guard lock(mutex);
    // find is used because operator[] would insert an entry and cannot be called on a const map.
    // Any has its own counter, raised by BeginCall, so asking for it gives the total.
    const auto found = calls.find(operation);
    return found == calls.end() ? 0 : found->second;
}

std::vector<StandInObjectStoreControl::CallRecord> StandInObjectStoreControl::CallLog() const
{
    const std::lock_guard lock(mutex);
    // A copy is returned, so the test can walk through it while the actor goes on appending.
    return callLog;
}

// Logs without counting. ConstructBucketName uses it, so the log can hold more entries than
// Calls(Any) reports.
void StandInObjectStoreControl::RecordCall(const CallRecord& record)
{
    const std::lock_guard lock(mutex);
    callLog.push_back(record);
}

std::optional<std::string> StandInObjectStoreControl::TakeBucketDue()
{
    const std::lock_guard lock(mutex);
    // BeginCall has already counted the PutObject being served, so the armed number is compared
    // with a count that includes it: armed with n = 1 after 4 writes, number 5 matches once the
    // fifth is counted.
    if (!bucketAtWrite || bucketAtWrite->second != calls[StandInOperation::PutObject])
    {
        return std::nullopt;
    }
    // The name is moved out before the reset, which destroys the pair. The reset makes the
    // creation happen once.
    std::string bucket = std::move(bucketAtWrite->first);
    bucketAtWrite.reset();
    return bucket;
}

std::optional<std::size_t> StandInObjectStoreControl::ReadByteToChange() const
{
    const std::lock_guard lock(mutex);
    // Reading does not disarm the fault, unlike TakeBucketDue: it applies to further reads until
    // ClearFaults.
    return readByteToChange;
}

std::optional<std::string> StandInObjectStoreControl::PhantomSuffix() const
{
    const std::lock_guard lock(mutex);
    return phantomSuffix;
}

bool StandInObjectStoreControl::KeepsDeletedObjects() const
{
    const std::lock_guard lock(mutex);
    return keepDeletedObjects;
}

std::uint64_t StandInObjectStoreControl::BytesRead() const
{
    const std::lock_guard lock(mutex);
    return bytesRead;
}

std::uint64_t StandInObjectStoreControl::BytesWritten() const
{
    const std::lock_guard lock(mutex);
    return bytesWritten;
}

std::vector<ConnectionParams> StandInObjectStoreControl::Reconfigurations() const
{
    const std::lock_guard lock(mutex);
    return reconfigurations;
}

std::vector<ObjectStoreConcurrency> StandInObjectStoreControl::ConcurrencyChanges() const
{
    const std::lock_guard lock(mutex);
    return concurrencyChanges;
}

std::uint64_t StandInObjectStoreControl::ConnectionResets() const
{
    const std::lock_guard lock(mutex);
    return resets;
}

// Only decides what is to happen; the actor does the sleeping, waiting and throwing after the
// mutex is released, so a delayed call does not block the test or other calls. One lock spans
// logging, counting and choosing, which keeps the log order and call numbers in step. The failure
// must be empty on entry, because the later lists are consulted only while it is.
std::int64_t StandInObjectStoreControl::BeginCall(StandInOperation operation,
                                                  const CallRecord& record, ErrorThrower& failure,
                                                  bool& hold)
{
    const std::lock_guard lock(mutex);
    const std::string& key = record.key;
    callLog.push_back(record);
    // Incrementing first makes the first call number 1. Callers pass a concrete operation, never
    // Any, or the call would be counted twice in the total.
    const std::uint64_t number = ++calls[operation];
    const std::uint64_t anyNumber = ++calls[StandInOperation::Any];
    for (auto it = nthFailures.begin(); it != nthFailures.end(); ++it)
    {
        // A failure armed for Any is measured against the total. In the sequence GetObject,
        // PutObject, GetObject the last call is number 2 for GetObject but number 3 for Any.
        const std::uint64_t counted = it->operation == StandInOperation::Any ? anyNumber : number;
        if (Matches(it->operation, operation) && it->callNumber == counted)
        {
            failure = std::move(it->error);
            // The failure is one-shot. The erase invalidates the iterator, so the loop has to end
            // here.
            nthFailures.erase(it);
            break;
        }
    }
    // A call that already fails by number does not use up a repeated failure. With n = 1 and a
    // count of 2 both armed, call 1 takes the numbered failure and calls 2 and 3 the repeated one.
    if (!failure)
    {
        for (auto it = repeatedFailures.begin(); it != repeatedFailures.end(); ++it)
        {
            if (Matches(it->operation, operation))
            {
                // Copied rather than moved, since the entry may have to serve further calls.
                failure = it->error;
                // Forever is tested first so that it is never decremented. Otherwise the call uses
                // up one of the remaining count, and the entry goes with its last one.
                if (it->remaining != Forever && --it->remaining == 0)
                {
                    repeatedFailures.erase(it);
                }
                break;
            }
        }
    }
    if (!failure)
    {
        for (const KeyFailure& keyFailure : keyFailures)
        {
            if (keyFailure.key == key && Matches(keyFailure.operation, operation))
            {
                failure = keyFailure.error;
                break;
            }
        }
    }
    std::int64_t delay = 0;
    // All matching delays add up: 10 for Any, 50 for PutObject and 5 for the key make 65 for a
    // PutObject of that key, while a GetObject of another key waits 10.
    for (const auto& [armed, delayMs] : delays)
    {
        if (Matches(armed, operation))
        {
            delay += delayMs;
        }
    }
    if (const auto found = keyDelays.find(key); found != keyDelays.end())
    {
        delay += found->second;
    }
    hold = std::any_of(holds.begin(), holds.end(),
                       [operation](StandInOperation held) { return Matches(held, operation); });
    return delay;
}

void StandInObjectStoreControl::AddBytesRead(std::uint64_t bytes)
{
    const std::lock_guard lock(mutex);
    bytesRead += bytes;
}

void StandInObjectStoreControl::AddBytesWritten(std::uint64_t bytes)
{
    const std::lock_guard lock(mutex);
    bytesWritten += bytes;
}

void StandInObjectStoreControl::RecordReconfigure(const ConnectionParams& params)
{
    const std::lock_guard lock(mutex);
    reconfigurations.push_back(params);
}

void StandInObjectStoreControl::RecordConcurrency(const ObjectStoreConcurrency& concurrency)
{
    const std::lock_guard lock(mutex);
    concurrencyChanges.push_back(concurrency);
}

void StandInObjectStoreControl::RecordReset()
{
    const std::lock_guard lock(mutex);
    ++resets;
}

StandInObjectStoreActor::StandInObjectStoreActor(std::shared_ptr<StandInObjectStorage> storage,
                                                 std::shared_ptr<StandInObjectStoreControl> control)
    : storage(std::move(storage))
    , control(std::move(control))
{}

// The steps run in a fixed order: delay, hold, cancellation, failure. The failure and the hold are
// chosen on arrival, before any waiting, so faults armed while the call waits do not affect it.
// Returning normally means the call is to be served.
void StandInObjectStoreActor::BeginCall(StandInOperation operation,
                                        const StandInObjectStoreControl::CallRecord& record)
{
    const std::string& key = record.key;
    StandInObjectStoreControl::ErrorThrower failure;
    bool hold = false;
    const std::int64_t delay = control->BeginCall(operation, record, failure, hold);
    if (delay > 0)
    {
        Sleep(delay);
    }
    if (hold)
    {
        // The event is shared because ReleaseHeld drops its list entry after setting it; this
        // local pointer keeps the event alive for the waiting call. The release arrives as another
        // call to this same actor, so it depends on the actor taking calls while this one waits.
        auto released = std::make_shared<ActorEvent>();
        heldCalls.push_back({operation, released});
        // Counted only after it is listed, so a call seen through HeldCalls is already there for
        // ReleaseHeld to find.
        control->CountHeld(1);
        released->Await();
    }
    // A caller that cancelled meanwhile has stopped waiting: the call must not take effect.
    if (const CancelRecord* record = GetCurrentCancelRecord();
        record != nullptr && record->cancelled)
    {
        // Checked before the armed failure, so a cancelled call ends as cancelled even when a
        // failure was chosen for it; that failure has been used up all the same.
        THROW_EXCEPTION(ObjectStoreOperationCancelledException(), key);
    }
    if (failure)
    {
        failure();
    }
}

// Used by the bucket and listing operations and by DeleteObject. GetObject, PutObject and
// HeadObject go straight to the storage instead.
void StandInObjectStoreActor::RequireBucket(const std::string& bucket) const
{
    if (!storage->HasBucket(bucket))
    {
        THROW_EXCEPTION(BucketNotFoundException(), bucket);
    }
}

ObjectStore::Type StandInObjectStoreActor::GetType()
{
    return Type::InMemory;
}

std::string StandInObjectStoreActor::ConstructBucketName(const std::string& prefix,
                                                         const std::string& filespaceId)
{
    // Bypasses BeginCall, so this call is logged but not counted, delayed, held or failed by an
    // armed fault.
    control->RecordCall({"ConstructBucketName", prefix, filespaceId});
    THROW_EXCEPTION(NotImplementedException());
}

bool StandInObjectStoreActor::BucketExists(const std::string& bucket, const std::string&)
{
    BeginCall(StandInOperation::BucketOperation, {"BucketExists", bucket, bucket});
    // A missing bucket is an answer here, not an error, so RequireBucket is not called.
    return storage->HasBucket(bucket);
}

void StandInObjectStoreActor::CreateBucket(const std::string& bucket, const std::string&)
{
    BeginCall(StandInOperation::BucketOperation, {"CreateBucket", bucket, bucket});
    storage->CreateBucket(bucket);
}

void StandInObjectStoreActor::EmptyBucket(const std::string& bucket)
{
    BeginCall(StandInOperation::BucketOperation, {"EmptyBucket", bucket, bucket});
    RequireBucket(bucket);
    for (const std::string& key : storage->Keys(bucket))
    {
        // The result is ignored, unlike in DeleteObject: a key that has gone in the meantime is no
        // error when emptying.
        storage->Remove(bucket, key);
    }
}

void StandInObjectStoreActor::DeleteBucket(const std::string& bucket, const std::string&)
{
    BeginCall(StandInOperation::BucketOperation, {"DeleteBucket", bucket, bucket});
    RequireBucket(bucket);
    if (!storage->Keys(bucket).empty())
    {
        THROW_EXCEPTION(BucketNotEmptyException(), bucket);
    }
    storage->DeleteBucket(bucket);
}

MemRange StandInObjectStoreActor::GetObject(const std::string& bucket, const std::string& key,
                                            BasicMutableBuffer* buffer, std::uint64_t offset,
                                            GetObjectOptions options)
{
    BeginCall(StandInOperation::GetObject, {"GetObject", bucket, key, options.retry});
    const std::size_t count =
        storage->Read(bucket, key, offset, buffer->GetData(), buffer->GetSize());
    // The index counts from the start of the answer, not of the object: with offset 100 and index
    // 3, the object's byte 103 changes. An answer of 4 bytes has no index 4 and stays as read.
    if (const std::optional<std::size_t> index = control->ReadByteToChange();
        index && *index < count)
    {
        // Flipping the lowest bit guarantees a different value, for example 0x41 becomes 0x40.
        // Only the caller's buffer changes, so the stored object stays intact.
        buffer->GetData()[*index] ^= 0x01;
    }
    control->AddBytesRead(count);
    return MemRange(buffer->GetData(), count);
}

void StandInObjectStoreActor::PutObject(const std::string& bucket, const std::string& key,
                                        MemRange data, ObjectStoreRetryStrategy retry)
{
    BeginCall(StandInOperation::PutObject, {"PutObject", bucket, key, retry});
    // Must come before the Put, so that the write that makes the bucket appear already finds it.
    if (const std::optional<std::string> due = control->TakeBucketDue())
    {
        storage->CreateBucket(*due);
    }
    storage->Put(bucket, key, data);
    // Counted after the Put, so a write that throws there adds nothing.
    control->AddBytesWritten(data.GetSize());
}

ObjectInfo StandInObjectStoreActor::HeadObject(const std::string& bucket, const std::string& key)
{
    BeginCall(StandInOperation::HeadObject, {"HeadObject", bucket, key});
    // The time is the clock's epoch, a constant, so tests cannot tell objects apart by age. Size
    // throws ObjectNotFoundException for a missing object.
    return ObjectInfo{key, std::chrono::system_clock::time_point(), storage->Size(bucket, key)};
}

void StandInObjectStoreActor::DeleteObject(const std::string& bucket, const std::string& key)
{
    BeginCall(StandInOperation::DeleteObject, {"DeleteObject", bucket, key});
    RequireBucket(bucket);
    if (control->KeepsDeletedObjects())
    {
        storage->Size(bucket, key); // a missing object still fails
        return;
    }
    if (!storage->Remove(bucket, key))
    {
        THROW_EXCEPTION(ObjectNotFoundException(), key);
    }
}

// Each page resumes after the marker left in the context. With 30 matches the first call returns
// 25 and sets the marker to the 25th key; the second returns 5 and reports no more. Without a
// context a caller gets the first page only.
std::vector<ObjectInfo> StandInObjectStoreActor::ListObjects(const std::string& bucket,
                                                             const std::string& prefix,
                                                             ListObjectsContext* context)
{
    BeginCall(StandInOperation::ListObjects, {"ListObjects", bucket, prefix});
    RequireBucket(bucket);
    std::vector<ObjectInfo> result;
    const std::string marker = context != nullptr ? context->marker : std::string();
    for (const std::string& key : storage->Keys(bucket))
    {
        // The marker is the last key already returned, so it is skipped too. This relies on the
        // storage giving keys in ascending order; otherwise keys could be lost between pages. A
        // key shorter than the prefix does not match, and an empty prefix matches every key.
        if ((!marker.empty() && key <= marker) || key.compare(0, prefix.size(), prefix) != 0)
        {
            continue;
        }
        std::uint64_t size = 0;
        try
        {
            size = storage->Size(bucket, key);
        }
        catch (const ObjectNotFoundException&)
        {
            continue; // removed since the listing of the keys
        }
        result.push_back(ObjectInfo{key, std::chrono::system_clock::time_point(), size});
        if (result.size() == ListPageSize)
        {
            if (context != nullptr)
            {
                context->truncated = true;
                context->marker = key;
            }
            return result;
        }
    }
    if (context != nullptr)
    {
        context->truncated = false;
        // Clearing the marker lets the same context start a new listing from the beginning.
        context->marker.clear();
    }
    // Truncated pages have returned earlier, so the phantom never becomes a marker, and at most 24
    // real entries precede it. Prefix "a/" with suffix "ghost" lists "a/ghost".
    if (const std::optional<std::string> suffix = control->PhantomSuffix();
        suffix && !result.empty())
    {
        result.push_back(ObjectInfo{prefix + *suffix, std::chrono::system_clock::time_point(), 0});
    }
    return result;
}

MemRange StandInObjectStoreActor::GetObject(const std::string& url,
                                            const std::optional<std::string>& checksum,
                                            BasicMutableBuffer* buffer, std::uint64_t offset,
                                            GetObjectOptions options)
{
    BeginCall(StandInOperation::UrlRead, {"UrlRead", "", url});
    const std::optional<StandInObjectStorage::UrlEntry> entry = storage->GetUrl(url);
    if (!entry)
    {
        THROW_EXCEPTION(ObjectNotFoundException(), url);
    }
    // Compared only when both sides have a checksum, and before anything is copied, so a mismatch
    // leaves the caller's buffer untouched.
    if (checksum && entry->checksum && *checksum != *entry->checksum)
    {
        THROW_EXCEPTION(HttpStoreInvalidChecksumException(*checksum, *entry->checksum), url);
    }
    if (options.cacheHit != nullptr)
    {
        *options.cacheHit = false;
    }
    std::size_t count = 0;
    // The check keeps the unsigned subtraction from wrapping when the offset is past the end. With
    // 10 bytes of content, offset 8 and a buffer of 4, 2 bytes are copied; from offset 10 on the
    // answer is empty.
    if (offset < entry->content.size())
    {
        count = std::min<std::size_t>(entry->content.size() - offset, buffer->GetSize());
        std::memcpy(buffer->GetData(), entry->content.data() + offset, count);
    }
    control->AddBytesRead(count);
    return MemRange(buffer->GetData(), count);
}

HeadObjectResult StandInObjectStoreActor::HeadObject(const std::string& url)
{
    BeginCall(StandInOperation::UrlRead, {"UrlRead", "", url});
    const std::optional<StandInObjectStorage::UrlEntry> entry = storage->GetUrl(url);
    if (!entry)
    {
        THROW_EXCEPTION(ObjectNotFoundException(), url);
    }
    return HeadObjectResult{entry->content.size(), entry->checksum};
}

HttpFileSizeResult StandInObjectStoreActor::FetchHttpFileSize(const std::string& url)
{
    BeginCall(StandInOperation::UrlRead, {"UrlRead", "", url});
    const std::optional<StandInObjectStorage::UrlEntry> entry = storage->GetUrl(url);
    if (!entry)
    {
        // An unknown URL is reported as a status here, where HeadObject throws. A failure armed
        // for UrlRead still throws from BeginCall.
        return HttpFileSizeResult{HttpFileSizeStatus::Unavailable, 0};
    }
    return HttpFileSizeResult{HttpFileSizeStatus::Ok, entry->content.size()};
}

// The settings calls skip BeginCall, so they are neither delayed nor failed and do not appear in
// the call log. The parameters go to two places: the actor's copy answers GetConnectionParams, the
// control's list keeps the history.
void StandInObjectStoreActor::Reconfigure(const ConnectionParams& params)
{
    connectionParams = params;
    control->RecordReconfigure(params);
}

void StandInObjectStoreActor::ChangeConcurrency(const ObjectStoreConcurrency& concurrency)
{
    // Recorded only; the actor does not limit its calls by it.
    control->RecordConcurrency(concurrency);
}

void StandInObjectStoreActor::ResetConnections()
{
    control->RecordReset();
}

ConnectionParams StandInObjectStoreActor::GetConnectionParams()
{
    // Before the first Reconfigure this is a default-constructed value.
    return connectionParams;
}

void StandInObjectStoreActor::ReleaseHeld(StandInOperation operation)
{
    control->Unhold(operation);
    // Splitting in list order keeps the order of arrival in both parts. With GetObject, PutObject
    // and GetObject held, releasing GetObject lets the first and third go and keeps the second.
    std::vector<HeldCall> releasing;
    std::vector<HeldCall> kept;
    for (HeldCall& held : heldCalls)
    {
        (Matches(operation, held.operation) ? releasing : kept).push_back(std::move(held));
    }
    // The list and the count are both settled before any event is set, so a call that goes on
    // finds itself no longer held.
    heldCalls = std::move(kept);
    // The size is cast before it is negated, because negating the unsigned value would wrap.
    control->CountHeld(-static_cast<std::int64_t>(releasing.size()));
    for (const HeldCall& held : releasing)
    {
        held.released->Set();
    }
}

std::future<void> StandInObjectStore::ReleaseHeld(StandInOperation operation) const
{
    // Sent as a call rather than run directly, because the held calls may only be touched from
    // within the actor.
    return ExternalQuery<>::SendCall(0, actor, &StandInObjectStoreHolds::ReleaseHeld, operation);
}

StandInObjectStore::StandInObjectStore(ActorSystem& system,
                                       std::shared_ptr<StandInObjectStorage> storageToUse,
                                       const std::string& name, const std::string& bucket)
    : storage(storageToUse ? std::move(storageToUse) : std::make_shared<StandInObjectStorage>())
    , control(std::make_shared<StandInObjectStoreControl>())
{
    if (!bucket.empty())
    {
        // Created directly in the storage, so it leaves no trace in the control's counters or log.
        storage->CreateBucket(bucket);
    }
    // The lambda captures its own shared pointers and not this object, so the actor can outlive it
    // and still work on the same storage and control the test sees.
    actor = system.CreateActorOf(
        system.GetDefaultDispatcher(), name, [storage = storage, control = control] {
            return std::make_unique<StandInObjectStoreActor>(storage, control);
        });
}
