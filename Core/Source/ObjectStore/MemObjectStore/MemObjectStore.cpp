#include "ObjectStore/MemObjectStore/MemObjectStore.h"

#include "Actors/ActorHost.h"
#include "Actors/ActorSystem.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/PageFaults.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfilerRegistry.h"
#include "ObjectStore/Common/BorrowingBuffer.h"
#include "ObjectStore/Common/BucketNameHelper.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <cstring>
#include <functional>

// One bucket's objects, ordered by key for the listing and hashed by key for the look-ups of
// every read: object names share long prefixes (filespace, folders), which an ordered search
// compares again at each of its steps.
class MemObjectStore::Bucket
{
public:
    using Ordered = std::map<std::string, std::shared_ptr<Object>>;

    // The object of that key, null when there is none.
    const std::shared_ptr<Object>* Find(std::string_view key) const;
    // Puts `object` under `key`, in place of the one it holds if any.
    void Put(const std::string& key, std::shared_ptr<Object> object);
    // False when the key holds no object.
    bool Erase(std::string_view key);
    void Clear();

    // Every object, in ascending order of key.
    const Ordered& InOrder() const { return ordered; }

private:
    // An object as the hashed index holds it: beside its place in `ordered`, so that a read
    // finds it without reaching that place (the reads stream whole files through the caches,
    // and each memory access of a look-up is a miss).
    struct Entry
    {
        std::shared_ptr<Object> object;
        Ordered::iterator place;
    };

    Ordered ordered;
    // Keyed by views of `ordered`'s keys (a map's nodes never move), so a key is stored once.
    // Open addressing: one probe of its slot groups, where a chained table reaches a node
    // through the one before it.
    boost::unordered_flat_map<std::string_view, Entry, std::hash<std::string_view>> hashed;
};

MemObjectStore::MemObjectStore(const std::string& bucketName)
{
    if (!bucketName.empty())
    {
        buckets.emplace(bucketName, std::make_unique<Bucket>());
    }
}

MemObjectStore::~MemObjectStore() = default;

template <typename... Parts>
void MemObjectStore::Trace(std::string_view signature, const Parts&... parts) const
{
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Trace))
    {
        logger.Log(LogLevel::Trace, MakeProfilerName(signature), parts...);
    }
}

const std::shared_ptr<MemObjectStore::Object>*
MemObjectStore::Bucket::Find(std::string_view key) const
{
    const auto found = hashed.find(key);
    return found == hashed.end() ? nullptr : &found->second.object;
}

void MemObjectStore::Bucket::Put(const std::string& key, std::shared_ptr<Object> object)
{
    const auto found = hashed.find(key);
    if (found != hashed.end())
    {
        found->second.place->second = object;
        found->second.object = std::move(object);
        return;
    }
    const Ordered::iterator placed = ordered.emplace(key, object).first;
    try
    {
        hashed.emplace(std::string_view(placed->first), Entry{std::move(object), placed});
    }
    catch (...)
    {
        // A key only one index holds would be listed but never found, or found after its delete.
        ordered.erase(placed);
        throw;
    }
}

bool MemObjectStore::Bucket::Erase(std::string_view key)
{
    const auto found = hashed.find(key);
    if (found == hashed.end())
    {
        return false;
    }
    const Ordered::iterator place = found->second.place;
    hashed.erase(found);
    ordered.erase(place);
    return true;
}

void MemObjectStore::Bucket::Clear()
{
    hashed.clear();
    ordered.clear();
}

MemObjectStore::Bucket* MemObjectStore::FindBucket(const std::string& bucket) const
{
    const auto found = buckets.find(bucket);
    return found == buckets.end() ? nullptr : found->second.get();
}

ObjectStore::Type MemObjectStore::GetType()
{
    return Type::InMemory;
}

std::string MemObjectStore::ConstructBucketName(const std::string& prefix,
                                                const std::string& filespaceId)
{
    return BucketNameHelper::ConstructBucketName(prefix, filespaceId);
}

bool MemObjectStore::BucketExists(const std::string& bucket, const std::string&)
{
    return buckets.contains(bucket);
}

void MemObjectStore::CreateBucket(const std::string& bucket, const std::string&)
{
    Trace(__PRETTY_FUNCTION__, " bucket=", bucket);
    if (!buckets.contains(bucket))
    {
        buckets.emplace(bucket, std::make_unique<Bucket>());
    }
}

void MemObjectStore::EmptyBucket(const std::string& bucket)
{
    Trace(__PRETTY_FUNCTION__, " bucket=", bucket);
    Bucket* const objects = FindBucket(bucket);
    if (!objects)
    {
        THROW_EXCEPTION(BucketNotFoundException(), bucket);
    }
    objects->Clear();
}

void MemObjectStore::DeleteBucket(const std::string& bucket, const std::string&)
{
    Trace(__PRETTY_FUNCTION__, " bucket=", bucket);
    Bucket* const objects = FindBucket(bucket);
    if (!objects)
    {
        THROW_EXCEPTION(BucketNotFoundException(), bucket);
    }
    if (!objects->InOrder().empty())
    {
        THROW_EXCEPTION(BucketNotEmptyException(), bucket);
    }
    buckets.erase(bucket);
}

MemRange MemObjectStore::GetObject(const std::string& bucket, const std::string& key,
                                   BasicMutableBuffer* buffer, std::uint64_t offset,
                                   GetObjectOptions)
{
    Trace(__PRETTY_FUNCTION__, " bucket=", bucket, ", key=", key, ", len=", buffer->GetSize(),
          ", offset=", offset);
    const std::shared_ptr<Object> object = GetObject(bucket, key);
    if (!object)
    {
        THROW_EXCEPTION(ObjectNotFoundException(), key);
    }
    const std::uint64_t size = object->GetSize();
    if (offset > size)
    {
        return MemRange(buffer->GetData(), 0);
    }
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, buffer->GetSize()));
    if (count == 0)
    {
        return MemRange(buffer->GetData(), 0);
    }
    // A stored object never changes (a put replaces it whole): a target that borrows reads the
    // object's own bytes for as long as it holds the object, and nothing is copied.
    if (auto* borrower = dynamic_cast<BorrowingBuffer*>(buffer))
    {
        const MemRange lent(object->GetData() + offset, count);
        borrower->Lend(object, lent);
        return lent;
    }
    // `object` keeps the one found alive, so a large copy may run beside the actor while it
    // serves the other readers: on the actor, copies of several files' reads would follow one
    // another.
    copier.Copy(*GetHost()->GetActorSystem(), count,
                [&] { std::memcpy(buffer->GetData(), object->GetData() + offset, count); });
    return MemRange(buffer->GetData(), count);
}

MemObjectStore::Object::Object(const MemRange& data, std::chrono::system_clock::time_point created)
    : MutableBuffer(data.GetSize())
    , created(created)
{
    if (data.GetSize() != 0)
    {
        FaultInPages(GetData(), data.GetSize());
        std::memcpy(GetData(), data.GetData(), data.GetSize());
    }
}

void MemObjectStore::PutObject(const std::string& bucket, const std::string& key, MemRange data,
                               ObjectStoreRetryStrategy)
{
    Trace(__PRETTY_FUNCTION__, " bucket=", bucket, ", key=", key, ", len=", data.GetSize());
    Bucket* const objects = FindBucket(bucket);
    if (!objects)
    {
        THROW_EXCEPTION(BucketNotFoundException(), bucket);
    }
    // A rewrite replaces the object whole: copying into the old one would leave its bytes past
    // the new end in place, and a reader of the key would get them back.
    objects->Put(key, std::make_shared<Object>(data, std::chrono::system_clock::now()));
}

ObjectInfo MemObjectStore::HeadObject(const std::string& bucket, const std::string& key)
{
    Trace(__PRETTY_FUNCTION__, " bucket=", bucket, ", key=", key);
    Bucket* const objects = FindBucket(bucket);
    if (!objects)
    {
        THROW_EXCEPTION(BucketNotFoundException(), bucket);
    }
    const std::shared_ptr<Object>* const found = objects->Find(key);
    if (found == nullptr)
    {
        THROW_EXCEPTION(ObjectNotFoundException(), key);
    }
    return ObjectInfo{key, (*found)->created, (*found)->GetSize()};
}

void MemObjectStore::DeleteObject(const std::string& bucket, const std::string& key)
{
    Trace(__PRETTY_FUNCTION__, " bucket=", bucket, ", key=", key);
    Bucket* const objects = FindBucket(bucket);
    if (!objects)
    {
        THROW_EXCEPTION(BucketNotFoundException(), bucket);
    }
    if (!objects->Erase(key))
    {
        THROW_EXCEPTION(ObjectNotFoundException(), key);
    }
}

std::vector<ObjectInfo> MemObjectStore::ListObjects(const std::string& bucket,
                                                    const std::string& prefix,
                                                    ListObjectsContext* context)
{
    Trace(__PRETTY_FUNCTION__, " bucket=", bucket, ", prefix=", prefix);
    Bucket* const objects = FindBucket(bucket);
    if (!objects)
    {
        THROW_EXCEPTION(BucketNotFoundException(), bucket);
    }
    const Bucket::Ordered& inOrder = objects->InOrder();
    std::vector<ObjectInfo> result;
    result.reserve(std::min(inOrder.size(), ListPageSize));
    auto it = context == nullptr || context->marker.empty() ? inOrder.begin()
                                                            : inOrder.upper_bound(context->marker);
    for (; it != inOrder.end(); ++it)
    {
        const std::string& key = it->first;
        if (key.compare(0, prefix.size(), prefix) != 0)
        {
            continue;
        }
        result.push_back(ObjectInfo{key, it->second->created, it->second->GetSize()});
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
        context->marker.clear();
    }
    return result;
}

void MemObjectStore::Reconfigure(const ConnectionParams& params)
{
    connectionParams = params;
}

void MemObjectStore::ChangeConcurrency(const ObjectStoreConcurrency&)
{}

void MemObjectStore::ResetConnections()
{}

ConnectionParams MemObjectStore::GetConnectionParams()
{
    return connectionParams;
}

void MemObjectStore::Ping()
{}

void MemObjectStore::CheckConnectionState()
{}

void MemObjectStore::ClockTick()
{}

ObjectStorePerformance MemObjectStore::GetPerformance() const
{
    return ObjectStorePerformance();
}

ObjectStoreInfo MemObjectStore::GetInfo()
{
    return ObjectStoreInfo();
}

void MemObjectStore::SetGetLimiterConfig(ObjectStoreSchedulerConfig)
{}

void MemObjectStore::SetPutLimiterConfig(ObjectStoreSchedulerConfig)
{}

void MemObjectStore::SetMaxRetryTime(std::uint64_t)
{}

void MemObjectStore::Connect()
{}

void MemObjectStore::Disconnect()
{}

void MemObjectStore::TryReconfigureProxySettings()
{}

void MemObjectStore::ScheduleProxyReconfiguration()
{}

void MemObjectStore::ChangedRemoteCacheConfiguration(const std::optional<RemoteCacheConfiguration>&)
{
    THROW_EXCEPTION(NotImplementedException());
}

std::shared_ptr<MemObjectStore::Object> MemObjectStore::GetObject(const std::string& bucket,
                                                                  const std::string& key) const
{
    Bucket* const objects = FindBucket(bucket);
    if (!objects)
    {
        THROW_EXCEPTION(BucketNotFoundException(), bucket);
    }
    const std::shared_ptr<Object>* const found = objects->Find(key);
    return found == nullptr ? nullptr : *found;
}
