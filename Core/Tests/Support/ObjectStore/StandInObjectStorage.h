#pragma once

// The objects of the stand-in object store: buckets of keyed byte strings, held in memory or as
// files in a folder (one subfolder per bucket, one file per object, so that a killed process's
// objects are there for the next one), and a table of URLs for the URL reads. Thread-safe: the
// store's actor and the test use it at once.

#include "Common/Buffers/MemRange.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class StandInObjectStorage
{
public:
    // What a URL answers.
    struct UrlEntry
    {
        std::string content;
        // The checksum (ETag) the response carries; none when absent.
        std::optional<std::string> checksum;
    };

    // Objects in memory.
    StandInObjectStorage() = default;
    // Objects as files below `folder`, which is created when missing; buckets and objects already
    // there are the store's. A put writes a temporary file and renames it over the object's, so a
    // process killed while writing leaves the old object or the new one, never a part.
    explicit StandInObjectStorage(std::filesystem::path folder);

    bool IsFileBacked() const { return folder.has_value(); }

    // Adds an empty bucket unless there is one.
    void CreateBucket(const std::string& bucket);
    bool HasBucket(const std::string& bucket) const;
    // Removes the bucket with its objects.
    void DeleteBucket(const std::string& bucket);

    // Stores `data` as the whole object, replacing one under the key.
    // Throws BucketNotFoundException (wrapped, the bucket) when there is no such bucket.
    void Put(const std::string& bucket, const std::string& key, MemRange data);

    // The whole object; empty when the bucket or the object is missing.
    std::optional<std::string> Get(const std::string& bucket, const std::string& key) const;

    // Copies up to `length` bytes of the object from `offset` to `target` and returns how many it
    // copied: fewer when the object ends first, 0 when `offset` is at or past its end.
    // Throws BucketNotFoundException and ObjectNotFoundException (wrapped, the bucket or key).
    std::size_t Read(const std::string& bucket, const std::string& key, std::uint64_t offset,
                     char* target, std::size_t length) const;

    // The object's length. Throws as Read does.
    std::uint64_t Size(const std::string& bucket, const std::string& key) const;

    // Removes the object; false when it is not there.
    bool Remove(const std::string& bucket, const std::string& key);

    // The bucket's keys in ascending byte order; empty for a missing bucket.
    std::vector<std::string> Keys(const std::string& bucket) const;

    // Keeps only the first `length` bytes of the object (nothing when it is shorter or missing).
    void CutShort(const std::string& bucket, const std::string& key, std::size_t length);

    // Changes the object's bytes in place through `change`; false when the object is missing.
    bool Modify(const std::string& bucket, const std::string& key,
                const std::function<void(std::string&)>& change);

    // The URL table of the URL reads.
    void SetUrl(const std::string& url, UrlEntry entry);
    std::optional<UrlEntry> GetUrl(const std::string& url) const;

private:
    using Bucket = std::map<std::string, std::string>;

    // File mode: the folder of a bucket and the file of an object; names are escaped so that any
    // key (slashes, dots) is one plain file name.
    std::filesystem::path BucketPath(const std::string& bucket) const;
    std::filesystem::path ObjectPath(const std::string& bucket, const std::string& key) const;
    std::optional<std::string> LoadLocked(const std::string& bucket, const std::string& key) const;
    void StoreLocked(const std::string& bucket, const std::string& key, MemRange data);
    bool HasBucketLocked(const std::string& bucket) const;

    mutable std::mutex mutex;
    std::optional<std::filesystem::path> folder;
    std::map<std::string, Bucket> buckets;
    std::map<std::string, UrlEntry> urls;
};
