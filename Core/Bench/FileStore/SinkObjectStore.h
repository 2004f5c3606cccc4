#pragma once

// The object store of the write benchmarks: an in-memory store whose puts cost about what handing
// the bytes to a network store costs, so that a write measures the chain and not its store. The
// store of the tests (MemObjectStore) serves one put at a time on its actor and faults fresh
// memory in for every object it keeps; writing GiBs from several files, that actor alone saturates
// a core and the process holds every byte written. Here a put of a data object (named by its
// physical id, as the log store names them) or of at least KeptBytesLimit bytes copies its bytes
// into a buffer reused from put to put, and keeps only the object's size and time; a large copy
// runs on a worker of the actor system (several puts at once, the actor free meanwhile), a small
// one on the actor, where the hop to a worker would cost more than the copy. Other small objects
// (the metadata the chain writes beside its data) are kept whole by the base.
//
// A GetObject of an object whose bytes were dropped fails with std::logic_error, and so does a
// listing that would have to name one: a benchmark that reads data back must use MemObjectStore.

#include "Actors/ActorHost.h"
#include "Actors/ActorSystem.h"
#include "Actors/AwaitOnWorker.h"
#include "ObjectStore/MemObjectStore/MemObjectStore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class SinkObjectStore : public MemObjectStore
{
public:
    // Puts of this many bytes and more keep no bytes, whatever their name.
    static constexpr std::size_t KeptBytesLimit = 256 * 1024;
    // Copies of this many bytes and more run on a worker.
    static constexpr std::size_t WorkerCopyBytes = 64 * 1024;

    // Whether `key` names a data object: its last part is a physical id in the 8-4-4-4-12 form
    // of lower-case hexadecimal digits.
    static bool IsDataObjectKey(const std::string& key)
    {
        const std::size_t slash = key.rfind('/');
        const std::string_view name =
            std::string_view(key).substr(slash == std::string::npos ? 0 : slash + 1);
        if (name.size() != 36)
        {
            return false;
        }
        for (std::size_t n = 0; n < name.size(); ++n)
        {
            const char c = name[n];
            const bool dash = n == 8 || n == 13 || n == 18 || n == 23;
            if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            {
                return false;
            }
        }
        return true;
    }

    explicit SinkObjectStore(const std::string& bucketName)
        : MemObjectStore(bucketName)
        , bucketName(bucketName)
    {}

    void PutObject(const std::string& bucket, const std::string& key, MemRange data,
                   ObjectStoreRetryStrategy retry) override
    {
        if (bucket != bucketName || (data.GetSize() < KeptBytesLimit && !IsDataObjectKey(key)))
        {
            dropped.erase(key);
            MemObjectStore::PutObject(bucket, key, data, retry);
            keptBytes.fetch_add(data.GetSize(), std::memory_order_relaxed);
            return;
        }
        CopyBuffer into = TakeBuffer(data.GetSize());
        const auto copy = [&] { std::memcpy(into.bytes.get(), data.GetData(), data.GetSize()); };
        if (data.GetSize() < WorkerCopyBytes)
        {
            copy();
        }
        else
        {
            AwaitOnWorker(*GetHost()->GetActorSystem(), copy);
        }
        ReturnBuffer(std::move(into));
        if (MemObjectStore::GetObject(bucket, key))
        {
            MemObjectStore::DeleteObject(bucket, key);
        }
        dropped[key] = ObjectInfo{key, std::chrono::system_clock::now(), data.GetSize()};
        droppedBytes.fetch_add(data.GetSize(), std::memory_order_relaxed);
        droppedPuts.fetch_add(1, std::memory_order_relaxed);
    }

    MemRange GetObject(const std::string& bucket, const std::string& key,
                       BasicMutableBuffer* buffer, std::uint64_t offset,
                       GetObjectOptions options) override
    {
        if (bucket == bucketName && dropped.contains(key))
        {
            throw std::logic_error("the benchmark's sink store kept no bytes of " + key);
        }
        return MemObjectStore::GetObject(bucket, key, buffer, offset, options);
    }

    ObjectInfo HeadObject(const std::string& bucket, const std::string& key) override
    {
        const auto found = bucket == bucketName ? dropped.find(key) : dropped.end();
        return found != dropped.end() ? found->second : MemObjectStore::HeadObject(bucket, key);
    }

    void DeleteObject(const std::string& bucket, const std::string& key) override
    {
        if (bucket != bucketName || dropped.erase(key) == 0)
        {
            MemObjectStore::DeleteObject(bucket, key);
        }
    }

    std::vector<ObjectInfo> ListObjects(const std::string& bucket, const std::string& prefix,
                                        ListObjectsContext* context) override
    {
        if (bucket == bucketName)
        {
            const auto first = dropped.lower_bound(prefix);
            if (first != dropped.end() && first->first.starts_with(prefix))
            {
                throw std::logic_error("the benchmark's sink store cannot list " + prefix);
            }
        }
        return MemObjectStore::ListObjects(bucket, prefix, context);
    }

    // Thread-safe. The bytes of the puts whose bytes were dropped, and their count; the bytes of
    // the puts kept whole (deleted ones too); what the reused buffers hold.
    std::uint64_t DroppedBytes() const { return droppedBytes.load(std::memory_order_relaxed); }
    std::uint64_t DroppedPuts() const { return droppedPuts.load(std::memory_order_relaxed); }
    std::uint64_t KeptBytes() const { return keptBytes.load(std::memory_order_relaxed); }
    std::uint64_t BufferBytes() const { return bufferBytes.load(std::memory_order_relaxed); }

private:
    struct CopyBuffer
    {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };

    // A buffer of at least `size` bytes, the last one returned when there is one. One too small
    // is replaced, not grown: its bytes need no copying, and the new one is twice as large, so
    // that the puts' sizes settle after a few replacements.
    CopyBuffer TakeBuffer(std::size_t size)
    {
        CopyBuffer buffer;
        {
            const std::lock_guard lock(mutex);
            if (!buffers.empty())
            {
                buffer = std::move(buffers.back());
                buffers.pop_back();
            }
        }
        if (buffer.size < size)
        {
            const std::size_t grown = std::max(size, 2 * buffer.size);
            bufferBytes.fetch_sub(buffer.size, std::memory_order_relaxed);
            buffer.bytes = std::make_unique_for_overwrite<char[]>(grown);
            buffer.size = grown;
            bufferBytes.fetch_add(buffer.size, std::memory_order_relaxed);
        }
        return buffer;
    }
    void ReturnBuffer(CopyBuffer buffer)
    {
        const std::lock_guard lock(mutex);
        buffers.push_back(std::move(buffer));
    }

    const std::string bucketName;
    std::map<std::string, ObjectInfo> dropped;
    std::atomic<std::uint64_t> droppedBytes{0};
    std::atomic<std::uint64_t> droppedPuts{0};
    std::atomic<std::uint64_t> keptBytes{0};
    std::atomic<std::uint64_t> bufferBytes{0};
    // The buffers no put holds; taken and returned on workers and on the actor.
    std::mutex mutex;
    std::vector<CopyBuffer> buffers;
};
