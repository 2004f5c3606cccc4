/*
 * Keeps buckets of objects either in nested maps or as files, chosen once by whether the
 * constructor was given a folder. Public methods that reach the data take the mutex and then
 * branch on that choice; the helpers ending in Locked expect the caller to hold it already. The
 * mutex is not recursive, so code running under it must use those helpers and not the public
 * methods. In file mode the names on disk are escaped and turned back when listed. The URL table
 * lives in memory in both modes.
 */
#include "Support/ObjectStore/StandInObjectStorage.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace StandInObjectStorageLocal {

// Letters, digits, '-' and '_' stay; every other byte becomes '%' and two hex digits. Escaped
// names hold no '.', so a name with one is a temporary file.
std::string EscapeName(const std::string& name)
{
    // '%' is itself escaped, so two different names never share an escaped form: "a/b.c" becomes
    // "a%2Fb%2Ec" and "%" becomes "%25".
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : name)
    {
        // Unsigned, because a negative char shifted right would index outside Digits for bytes
        // from 0x80 up.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '_')
        {
            escaped.push_back(c);
        }
        else
        {
            escaped.push_back('%');
            escaped.push_back(Digits[byte >> 4]);
            escaped.push_back(Digits[byte & 0x0F]);
        }
    }
    return escaped;
}

// Reverses EscapeName: in "a%2Fb" the digits 2F are read as 47, which is '/'. A '%' without two
// characters after it is kept as it stands.
std::string UnescapeName(const std::string& name)
{
    std::string plain;
    for (std::size_t i = 0; i < name.size(); ++i)
    {
        if (name[i] == '%' && i + 2 < name.size())
        {
            plain.push_back(static_cast<char>(std::stoi(name.substr(i + 1, 2), nullptr, 16)));
            // Skips the two digits; the loop's own increment passes the '%'.
            i += 2;
        }
        else
        {
            plain.push_back(name[i]);
        }
    }
    return plain;
}

// Writes all the bytes or throws IoException. An existing file is emptied first, so a temporary
// file left by a killed process does no harm.
void WriteWhole(const std::filesystem::path& path, MemRange data)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        THROW_EXCEPTION(IoException("Stand-in object store cannot create a file"), path.string(),
                        std::strerror(errno));
    }
    const char* next = data.GetBegin();
    std::size_t left = data.GetSize();
    while (left > 0)
    {
        // write may take only part of the data, so the loop goes on from where it stopped. A call
        // interrupted by a signal is simply repeated.
        const ssize_t written = ::write(fd, next, left);
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        // Zero counts as a failure too; otherwise a write that makes no progress would loop
        // forever.
        if (written <= 0)
        {
            // Saved before close, which may overwrite errno.
            const int error = errno;
            ::close(fd);
            THROW_EXCEPTION(IoException("Stand-in object store cannot write a file"), path.string(),
                            std::strerror(error));
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    ::close(fd);
}

} // namespace StandInObjectStorageLocal

using namespace StandInObjectStorageLocal;

StandInObjectStorage::StandInObjectStorage(std::filesystem::path folderPath)
    : folder(std::move(folderPath))
{
    // Does nothing when the folder exists, so a later process can open the objects of an earlier
    // one.
    std::filesystem::create_directories(*folder);
}

std::filesystem::path StandInObjectStorage::BucketPath(const std::string& bucket) const
{
    return *folder / EscapeName(bucket);
}

std::filesystem::path StandInObjectStorage::ObjectPath(const std::string& bucket,
                                                       const std::string& key) const
{
    return BucketPath(bucket) / EscapeName(key);
}

// The caller holds the mutex. In file mode a bucket exists exactly when its folder does, so the
// disk is asked each time and nothing is cached.
bool StandInObjectStorage::HasBucketLocked(const std::string& bucket) const
{
    if (folder)
    {
        return std::filesystem::is_directory(BucketPath(bucket));
    }
    return buckets.contains(bucket);
}

void StandInObjectStorage::CreateBucket(const std::string& bucket)
{
    const std::lock_guard lock(mutex);
    if (folder)
    {
        std::filesystem::create_directories(BucketPath(bucket));
        return;
    }
    // try_emplace leaves an existing bucket and its objects untouched.
    buckets.try_emplace(bucket);
}

bool StandInObjectStorage::HasBucket(const std::string& bucket) const
{
    const std::lock_guard lock(mutex);
    return HasBucketLocked(bucket);
}

void StandInObjectStorage::DeleteBucket(const std::string& bucket)
{
    const std::lock_guard lock(mutex);
    if (folder)
    {
        std::filesystem::remove_all(BucketPath(bucket));
        return;
    }
    buckets.erase(bucket);
}

// The caller holds the mutex. The result is a copy, and an empty object gives an empty string,
// distinct from the nullopt of a missing one.
std::optional<std::string> StandInObjectStorage::LoadLocked(const std::string& bucket,
                                                            const std::string& key) const
{
    if (folder)
    {
        std::ifstream file(ObjectPath(bucket, key), std::ios::binary);
        // A missing bucket folder fails the open just as a missing object does, so no separate
        // bucket check is needed.
        if (!file)
        {
            return std::nullopt;
        }
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    const auto found = buckets.find(bucket);
    if (found == buckets.end())
    {
        return std::nullopt;
    }
    const auto object = found->second.find(key);
    if (object == found->second.end())
    {
        return std::nullopt;
    }
    return object->second;
}

// The caller holds the mutex and has made sure that the bucket exists: in memory, operator[] would
// quietly create a missing one, and in file mode the write would fail with IoException.
void StandInObjectStorage::StoreLocked(const std::string& bucket, const std::string& key,
                                       MemRange data)
{
    if (folder)
    {
        // Written beside the object and renamed over it: a process killed meanwhile leaves the
        // old object or the new one.
        const std::filesystem::path target = ObjectPath(bucket, key);
        // The added ".tmp" brings in a '.', which escaped names never hold, so Keys can tell a
        // leftover temporary file from an object.
        std::filesystem::path temporary = target;
        temporary += ".tmp";
        WriteWhole(temporary, data);
        // Both names are in the bucket's folder, hence normally on one file system, as rename
        // requires; it replaces an existing target in one step.
        std::filesystem::rename(temporary, target);
        return;
    }
    buckets[bucket][key].assign(data.GetBegin(), data.GetSize());
}

void StandInObjectStorage::Put(const std::string& bucket, const std::string& key, MemRange data)
{
    const std::lock_guard lock(mutex);
    if (!HasBucketLocked(bucket))
    {
        THROW_EXCEPTION(BucketNotFoundException(), bucket);
    }
    StoreLocked(bucket, key, data);
}

std::optional<std::string> StandInObjectStorage::Get(const std::string& bucket,
                                                     const std::string& key) const
{
    const std::lock_guard lock(mutex);
    return LoadLocked(bucket, key);
}

// For an object of 10 bytes, offset 7 and length 5 copy 3 bytes, and offset 10 copies none. A
// missing bucket is reported before a missing object.
std::size_t StandInObjectStorage::Read(const std::string& bucket, const std::string& key,
                                       std::uint64_t offset, char* target, std::size_t length) const
{
    const std::lock_guard lock(mutex);
    if (!HasBucketLocked(bucket))
    {
        THROW_EXCEPTION(BucketNotFoundException(), bucket);
    }
    if (folder)
    {
        std::ifstream file(ObjectPath(bucket, key), std::ios::binary);
        if (!file)
        {
            THROW_EXCEPTION(ObjectNotFoundException(), key);
        }
        file.seekg(0, std::ios::end);
        const auto size = static_cast<std::uint64_t>(file.tellg());
        // Returning here also keeps the unsigned size - offset below from wrapping around.
        if (offset >= size)
        {
            return 0;
        }
        // The minimum is taken in 64 bits, so the size is narrowed only once it is no larger than
        // length.
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, length));
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(target, static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(file.gcount());
    }
    // at cannot throw here: the bucket was found above under the same lock.
    const auto& objects = buckets.at(bucket);
    const auto object = objects.find(key);
    if (object == objects.end())
    {
        THROW_EXCEPTION(ObjectNotFoundException(), key);
    }
    const std::string& bytes = object->second;
    if (offset >= bytes.size())
    {
        return 0;
    }
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() - offset, length));
    std::memcpy(target, bytes.data() + offset, count);
    return count;
}

std::uint64_t StandInObjectStorage::Size(const std::string& bucket, const std::string& key) const
{
    const std::lock_guard lock(mutex);
    if (!HasBucketLocked(bucket))
    {
        THROW_EXCEPTION(BucketNotFoundException(), bucket);
    }
    if (folder)
    {
        std::error_code error;
        // The error_code overload does not throw a filesystem error, so a failure reaches the
        // caller as ObjectNotFoundException, as in memory mode.
        const auto size = std::filesystem::file_size(ObjectPath(bucket, key), error);
        if (error)
        {
            THROW_EXCEPTION(ObjectNotFoundException(), key);
        }
        return size;
    }
    const auto& objects = buckets.at(bucket);
    const auto object = objects.find(key);
    if (object == objects.end())
    {
        THROW_EXCEPTION(ObjectNotFoundException(), key);
    }
    return object->second.size();
}

bool StandInObjectStorage::Remove(const std::string& bucket, const std::string& key)
{
    const std::lock_guard lock(mutex);
    if (folder)
    {
        std::error_code error;
        // A missing bucket, a missing file and a failed removal all give false; the error itself
        // is dropped.
        return HasBucketLocked(bucket) && std::filesystem::remove(ObjectPath(bucket, key), error);
    }
    const auto found = buckets.find(bucket);
    return found != buckets.end() && found->second.erase(key) > 0;
}

std::vector<std::string> StandInObjectStorage::Keys(const std::string& bucket) const
{
    const std::lock_guard lock(mutex);
    std::vector<std::string> keys;
    if (folder)
    {
        if (!HasBucketLocked(bucket))
        {
            return keys;
        }
        // The iteration order is unspecified, and the bucket's folder may hold temporary files as
        // well as objects.
        for (const auto& entry : std::filesystem::directory_iterator(BucketPath(bucket)))
        {
            const std::string name = entry.path().filename().string();
            if (name.find('.') == std::string::npos)
            {
                keys.push_back(UnescapeName(name));
            }
        }
        // Sorted after unescaping, because escaped names order differently: "a-b" comes before
        // "a/b", but "a%2Fb" comes before "a-b". The result then matches the order the map gives
        // in memory mode.
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    const auto found = buckets.find(bucket);
    if (found != buckets.end())
    {
        for (const auto& [key, bytes] : found->second)
        {
            keys.push_back(key);
        }
    }
    return keys;
}

// Takes no lock itself, since Modify does and a second lock on the same thread would hang.
void StandInObjectStorage::CutShort(const std::string& bucket, const std::string& key,
                                    std::size_t length)
{
    Modify(bucket, key, [length](std::string& bytes) {
        // Without this test, resize would lengthen a shorter object with zero bytes.
        if (bytes.size() > length)
        {
            bytes.resize(length);
        }
    });
}

// Loading, changing and storing happen under one lock, so no other Put can slip in between. For
// the same reason `change` must not call back into this storage.
bool StandInObjectStorage::Modify(const std::string& bucket, const std::string& key,
                                  const std::function<void(std::string&)>& change)
{
    const std::lock_guard lock(mutex);
    std::optional<std::string> bytes = LoadLocked(bucket, key);
    if (!bytes)
    {
        return false;
    }
    // Works on a copy, so if `change` throws, the stored object stays as it was.
    change(*bytes);
    StoreLocked(bucket, key, MemRange(bytes->data(), bytes->size()));
    return true;
}

void StandInObjectStorage::SetUrl(const std::string& url, UrlEntry entry)
{
    const std::lock_guard lock(mutex);
    // Replaces an earlier entry for the same URL, checksum included.
    urls[url] = std::move(entry);
}

// The URL must match the stored text exactly. The entry is returned as a copy, so the caller can
// use it after the lock is released, even if SetUrl replaces it meanwhile.
std::optional<StandInObjectStorage::UrlEntry>
StandInObjectStorage::GetUrl(const std::string& url) const
{
    const std::lock_guard lock(mutex);
    const auto found = urls.find(url);
    if (found == urls.end())
    {
        return std::nullopt;
    }
    return found->second;
}
