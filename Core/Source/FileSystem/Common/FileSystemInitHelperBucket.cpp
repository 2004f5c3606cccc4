// The object-store side of FileSystemInitHelper: the permission probe that proves what the
// credentials may do in a bucket, and the bucket of a new filespace.

#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Log/Logger.h"
#include "Common/Utils/RandomUuid.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "ObjectStore/Common/ObjectStore.h"

#include <boost/uuid/uuid_io.hpp>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace FileSystemInitHelperBucketLocal {

// A freshly created bucket may take this long to become visible to writes.
constexpr int MaxProbeWrites = 20;
constexpr std::chrono::seconds ProbeWritePause{1};

// The one text every object-store refusal during bucket creation reaches the caller with; the
// failing step and the store's reason are in the guards' log lines.
const char* const CreateBucketRefusal =
    "Invalid object store credentials or insufficient privileges";
const char* const CreateBucketFunction = "static string FileSystemInitHelper::CreateBucket(const "
                                         "FileSystemInitParams &, ActorRef, const uuid &, bool)";

std::mutex pauseMutex;
std::function<void(std::chrono::seconds)> pauseOverride;

void PauseBetweenWrites()
{
    std::function<void(std::chrono::seconds)> pause;
    {
        const std::lock_guard lock(pauseMutex);
        pause = pauseOverride;
    }
    if (pause)
    {
        pause(ProbeWritePause);
        return;
    }
    // Blocks the thread, not only the fiber: the probe runs once, during initialisation.
    std::this_thread::sleep_for(ProbeWritePause);
}

// The parameter's value; the standard map refusal when it is missing.
const std::string& RequiredParam(const FileSystemInitParams& params, const std::string& key)
{
    const auto found = params.find(key);
    if (found == params.end())
    {
        THROW_EXCEPTION(std::out_of_range("map::at:  key not found"), key);
    }
    return found->second;
}

std::string OptionalParam(const FileSystemInitParams& params, const std::string& key)
{
    const auto found = params.find(key);
    return found == params.end() ? std::string() : found->second;
}

void LogAt(LogLevel level, const std::string& text)
{
    auto& log = GetDefaultLogger();
    if (log.IsEnabled(level))
    {
        log.Log(level, text);
    }
}

[[noreturn]] void ThrowCreateBucketRefusal()
{
    throw ExceptionWrapper<ObjectStoreAuthException>(ObjectStoreAuthException(CreateBucketRefusal),
                                                     CreateBucketFunction, __FILE__, __LINE__);
}

// Writes the probe, again after a pause while the bucket is not found, at most MaxProbeWrites
// times; the last BucketNotFoundException goes on to the caller.
void WriteProbe(const ActorRef& objectStore, const std::string& bucket, const std::string& key,
                MemRange content)
{
    for (int write = 1;; ++write)
    {
        bool bucketMissing = false;
        try
        {
            CallActor(0, objectStore, &ObjectStore::PutObject, bucket, key, content,
                      ObjectStoreRetryStrategy::None);
            return;
        }
        catch (const BucketNotFoundException&)
        {
            if (write == MaxProbeWrites)
            {
                throw;
            }
            bucketMissing = true;
        }
        if (bucketMissing)
        {
            PauseBetweenWrites();
        }
    }
}

void CheckSize(std::uint64_t size, std::size_t expected)
{
    if (size != expected)
    {
        THROW_EXCEPTION(ObjectStoreException(
            "Received wrong object size: " + std::to_string(static_cast<std::int64_t>(size)) +
                "; expected: " + std::to_string(expected),
            true));
    }
}

void ReadProbeBack(const ActorRef& objectStore, const std::string& bucket, const std::string& key,
                   const std::string& content)
{
    std::string received(content.size(), '\0');
    BasicMutableBuffer buffer(received.data(), received.size());
    GetObjectOptions options;
    // Lets the scheduler retry a failed read.
    options.retry = ObjectStoreRetryStrategy::Retry;
    const MemRange read = CallActor(0, objectStore, &ObjectStore::GetObject, bucket, key, &buffer,
                                    std::uint64_t{0}, options);
    const std::string readText(read.GetData(), read.GetSize());
    if (readText != content)
    {
        THROW_EXCEPTION(ObjectStoreException(
            "Received wrong data: '" + readText + "'; expected: '" + content + "'", true));
    }
}

void ListProbe(const ActorRef& objectStore, const std::string& bucket, const std::string& key,
               std::size_t contentSize)
{
    const std::vector<ObjectInfo> listed =
        CallActor(0, objectStore, &ObjectStore::ListObjects, bucket, key,
                  static_cast<ListObjectsContext*>(nullptr));
    if (listed.empty())
    {
        THROW_EXCEPTION(ObjectStoreException("Failed to list object: '" + key + "'", true));
    }
    if (listed.size() != 1)
    {
        THROW_EXCEPTION(ObjectStoreException(
            "Received wrong number of objects: " + std::to_string(listed.size()), true));
    }
    if (listed.front().key != key)
    {
        THROW_EXCEPTION(ObjectStoreException(
            "Received wrong object: '" + listed.front().key + "'; expected: '" + key + "'", true));
    }
    CheckSize(listed.front().size, contentSize);
}

} // namespace FileSystemInitHelperBucketLocal

void FileSystemInitHelper::LogRefusal(const std::string& text)
{
    FileSystemInitHelperBucketLocal::LogAt(LogLevel::Error, text);
}

FileSystemInitHelper::ScopedProbePause::ScopedProbePause(
    std::function<void(std::chrono::seconds)> pause)
{
    const std::lock_guard lock(FileSystemInitHelperBucketLocal::pauseMutex);
    FileSystemInitHelperBucketLocal::pauseOverride = std::move(pause);
}

FileSystemInitHelper::ScopedProbePause::~ScopedProbePause()
{
    const std::lock_guard lock(FileSystemInitHelperBucketLocal::pauseMutex);
    FileSystemInitHelperBucketLocal::pauseOverride = nullptr;
}

std::string FileSystemInitHelper::MakeProbeObjectName(const std::string& objectPrefix)
{
    const std::string id = boost::uuids::to_string(GenerateRandomUuid());
    return objectPrefix.empty() ? id : objectPrefix + "/" + id;
}

void FileSystemInitHelper::CheckObjectStorePermissions(ActorRef objectStore,
                                                       const std::string& bucketName,
                                                       const std::string& objectPrefix,
                                                       bool listPermissionRequired)
{
    using namespace FileSystemInitHelperBucketLocal;
    const std::string key = MakeProbeObjectName(objectPrefix);
    // The store reads these bytes while the write is awaited: they must outlive every call.
    const std::string content = bucketName;
    const MemRange contentRange(content.data(), content.size());

    ExecuteAndLogOnError([&] { WriteProbe(objectStore, bucketName, key, contentRange); },
                         "PutObject");

    bool deleted = false;
    // The removal awaits the store, so it runs after the checks on either path, never while an
    // exception is being handled; a failed check still removes the probe and then reaches the
    // caller unchanged.
    ExecuteWithAwaitingCleanup(
        [&] {
            ExecuteAndLogOnError([&] { ReadProbeBack(objectStore, bucketName, key, content); },
                                 "GetObject");
            if (listPermissionRequired)
            {
                ExecuteAndLogOnError(
                    [&] { ListProbe(objectStore, bucketName, key, content.size()); },
                    "ListObjects");
            }
            ExecuteAndLogOnError(
                [&] {
                    CheckSize(
                        CallActor(0, objectStore, &ObjectStore::HeadObject, bucketName, key).size,
                        content.size());
                },
                "HeadObject");
        },
        [&] {
            ExecuteSafe([&] {
                CallActor(0, objectStore, &ObjectStore::DeleteObject, bucketName, key);
                deleted = true;
            });
        });

    // A missing delete right was only logged by the clean-up; this removal surfaces it.
    if (!deleted)
    {
        ExecuteAndLogOnError(
            [&] { CallActor(0, objectStore, &ObjectStore::DeleteObject, bucketName, key); },
            "DeleteObject");
    }
    ExecuteAndExpectError<ObjectNotFoundException>(
        [&] { CallActor(0, objectStore, &ObjectStore::HeadObject, bucketName, key); },
        "HeadObjectForDeletedObject");
}

std::string FileSystemInitHelper::CheckBucketPermissions(const FileSystemInitParams& params,
                                                         ActorRef objectStore,
                                                         bool listPermissionRequired)
{
    using namespace FileSystemInitHelperBucketLocal;
    const std::string bucketName = RequiredParam(params, "bucketName");
    CheckObjectStorePermissions(std::move(objectStore), bucketName,
                                OptionalParam(params, "objectPrefix"), listPermissionRequired);
    return bucketName;
}

std::string FileSystemInitHelper::GetBucketName(const FileSystemInitParams& params,
                                                ActorRef objectStore,
                                                const boost::uuids::uuid& filespaceId)
{
    using namespace FileSystemInitHelperBucketLocal;
    // A given name is used as it is, even an empty one.
    if (const auto given = params.find("bucketName"); given != params.end())
    {
        return given->second;
    }
    return CallActor(0, objectStore, &ObjectStore::ConstructBucketName,
                     RequiredParam(params, "fileSystemName"), boost::uuids::to_string(filespaceId));
}

bool FileSystemInitHelper::EnsureBucket(ActorRef objectStore, const std::string& bucketName,
                                        const std::string& objectPrefix)
{
    using namespace FileSystemInitHelperBucketLocal;
    const bool exists = ExecuteAndLogOnError(
        [&] {
            return CallActor(0, objectStore, &ObjectStore::BucketExists, bucketName, objectPrefix);
        },
        "BucketExists");
    if (exists)
    {
        LogAt(LogLevel::Info, "Using bucket with name: " + bucketName);
        return false;
    }
    ExecuteAndLogOnError(
        [&] { CallActor(0, objectStore, &ObjectStore::CreateBucket, bucketName, objectPrefix); },
        "CreateBucket");
    LogAt(LogLevel::Notice, "Created bucket with name: " + bucketName);
    return true;
}

void FileSystemInitHelper::DeleteCreatedBucket(ActorRef objectStore, const std::string& bucketName,
                                               const std::string& objectPrefix)
{
    ExecuteSafe([&] {
        CallActor(0, objectStore, &ObjectStore::DeleteBucket, bucketName, objectPrefix);
        FileSystemInitHelperBucketLocal::LogAt(LogLevel::Notice,
                                               "Deleted bucket with name: " + bucketName);
    });
}

std::string FileSystemInitHelper::CreateBucket(const FileSystemInitParams& params,
                                               ActorRef objectStore,
                                               const boost::uuids::uuid& filespaceId,
                                               bool listPermissionRequired)
{
    using namespace FileSystemInitHelperBucketLocal;
    const std::string bucketName = GetBucketName(params, objectStore, filespaceId);
    const std::string objectPrefix = OptionalParam(params, "objectPrefix");

    bool created = false;
    try
    {
        created = EnsureBucket(objectStore, bucketName, objectPrefix);
    }
    catch (const ObjectStoreAuthException&)
    {
        ThrowCreateBucketRefusal();
    }

    bool refused = false;
    try
    {
        CheckObjectStorePermissions(objectStore, bucketName, objectPrefix, listPermissionRequired);
    }
    catch (const ObjectStoreAuthException&)
    {
        refused = true;
    }
    if (refused)
    {
        // Outside the handler: the deletion awaits the store. A bucket found in place stays.
        if (created)
        {
            DeleteCreatedBucket(objectStore, bucketName, objectPrefix);
        }
        ThrowCreateBucketRefusal();
    }
    return bucketName;
}
