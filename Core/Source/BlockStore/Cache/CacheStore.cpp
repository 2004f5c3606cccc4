#include "BlockStore/Cache/CacheStore.h"

#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Thread/UsableCores.h"
#include "ConfigManager/FormatDataSize.h"
#include "DevSupport/DebugPointManager.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace BlockStore {

namespace CacheStoreLocal {

constexpr std::size_t headerSize = sizeof(CacheFileHeader);

template <typename T>
void PutLittleEndian(char* out, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
    {
        out[i] = static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i));
    }
}

template <typename T>
T GetLittleEndian(const char* in)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
    {
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    }
    return static_cast<T>(value);
}

std::array<char, headerSize> Encode(const CacheFileHeader& header)
{
    std::array<char, headerSize> bytes{};
    PutLittleEndian(bytes.data(), header.magic);
    PutLittleEndian(bytes.data() + 4, header.version);
    PutLittleEndian(bytes.data() + 8, header.pageSize);
    PutLittleEndian(bytes.data() + 16, header.pageCount);
    bytes[24] = static_cast<char>(header.closed);
    std::memcpy(bytes.data() + 25, header.reserved, sizeof(header.reserved));
    return bytes;
}

CacheFileHeader Decode(const std::array<char, headerSize>& bytes)
{
    CacheFileHeader header;
    header.magic = GetLittleEndian<std::uint32_t>(bytes.data());
    header.version = GetLittleEndian<std::uint32_t>(bytes.data() + 4);
    header.pageSize = GetLittleEndian<std::uint64_t>(bytes.data() + 8);
    header.pageCount = GetLittleEndian<std::uint64_t>(bytes.data() + 16);
    header.closed = static_cast<std::uint8_t>(bytes[24]);
    std::memcpy(header.reserved, bytes.data() + 25, sizeof(header.reserved));
    return header;
}

std::uint64_t ComputeDataOffset(std::uint64_t pageSize)
{
    if (pageSize == 0)
    {
        THROW_EXCEPTION(InvalidArgumentException("The cache page size must not be 0."));
    }
    return headerSize + pageSize - (headerSize % pageSize);
}

// The path in double quotes, a quote or ampersand inside it escaped by an ampersand.
std::string QuotePath(const std::string& path)
{
    std::string quoted = "\"";
    for (const char c : path)
    {
        if (c == '"' || c == '&')
        {
            quoted += '&';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

template <typename T>
T AwaitOnCurrentActor(const FutureRef<T>& future)
{
    return CurrentActor()->Await(future);
}

// Throws unless a load of `page` read the `expected` bytes it asked for.
void CheckLoaded(std::uint64_t read, std::uint64_t expected, std::uint64_t page)
{
    if (read != expected)
    {
        THROW_EXCEPTION(IoException("Mismatch between expected and read bytes"), expected, read,
                        page);
    }
}

} // namespace CacheStoreLocal

using namespace CacheStoreLocal;

CacheStore::CacheStore(CacheVersion currentVersion, std::string path, std::uint64_t pageSize,
                       AccessorFactory makeAccessor)
    : Logger("DataCache.Store")
    , currentVersion(currentVersion)
    , path(std::move(path))
    , pageSize(pageSize)
    , dataOffset(ComputeDataOffset(pageSize))
    , makeAccessor(makeAccessor ? std::move(makeAccessor)
                                : AccessorFactory(CreateAsyncFileAccessor))
{}

CacheStore::~CacheStore()
{
    try
    {
        Close();
    }
    catch (...)
    {
        try
        {
            Log(LogLevel::Error, CurrentExceptionToString("Failed to close the cache file: "));
        }
        catch (...)
        {}
    }
}

CacheVersion CacheStore::Open(bool reset)
{
    if (accessor)
    {
        THROW_EXCEPTION(InvalidStateException("The cache store is already opened."));
    }
    closedGracefully = true;
    if (reset)
    {
        DeleteCacheFile();
        CreateCacheFile();
    }
    else
    {
        // Anything at the path is opened (and refused if it is no page file): only a missing
        // file may be replaced by an empty one.
        const boost::filesystem::file_status status = boost::filesystem::status(path);
        if (boost::filesystem::exists(status))
        {
            OpenCacheFile();
        }
        else
        {
            Log(LogLevel::Info, "Cache file doesn't exist.");
            DeleteCacheFile();
            CreateCacheFile();
        }
    }
    if (header.pageCount <= 3)
    {
        Resize(4);
    }
    LogConfiguration();
    return header.version;
}

CachePageCheck CacheStore::OpenForRecovery()
{
    Open(false);
    return MakeRecoveryPageCheck(this);
}

void CacheStore::Close()
{
    if (accessor)
    {
        CloseCacheFile();
    }
    header.pageCount = 0;
}

FutureRef<std::uint64_t> CacheStore::Save(std::uint64_t page, std::size_t offset, MemRange data)
{
    DEBUG_POINT("Cache.CacheStore.Save");
    PROFILE_FUNCTION();
    if (!accessor)
    {
        THROW_EXCEPTION(InitException("Cache store not opened."));
    }
    if (data.GetSize() == 0)
    {
        return MakeReadyByteCount(0);
    }
    TerminateOnError guard(terminationPolicy);
    return accessor->WriteAsync(dataOffset + page * pageSize + offset, data);
}

PageRunWrite CacheStore::SaveRun(std::uint64_t first, const std::vector<MemRange>& ranges)
{
    PROFILE_FUNCTION();
    if (ranges.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException("A run of pages needs at least one page"), first);
    }
    // The ranges are written back to back: one that ends inside its page ends the write.
    std::size_t taken = 1;
    while (taken < ranges.size() && ranges[taken - 1].GetSize() == pageSize)
    {
        ++taken;
    }
    if (taken == 1)
    {
        return PageRunWrite{Save(first, 0, ranges.front()), 1};
    }
    for (std::size_t page = 0; page < taken; ++page)
    {
        DEBUG_POINT("Cache.CacheStore.Save");
    }
    if (!accessor)
    {
        THROW_EXCEPTION(InitException("Cache store not opened."));
    }
    const auto end = ranges.begin() + static_cast<std::ptrdiff_t>(taken);
    TerminateOnError guard(terminationPolicy);
    return PageRunWrite{accessor->WriteVectorAsync(dataOffset + first * pageSize,
                                                   std::vector<MemRange>(ranges.begin(), end)),
                        taken};
}

FutureRef<std::uint64_t> CacheStoreControl::LoadBeside(std::uint64_t page, std::size_t offset,
                                                       MutableBufferBase* buffer)
{
    Load(page, offset, buffer);
    return MakeReadyByteCount(buffer->GetSize());
}

void CacheStoreControl::FinishLoad(const FutureRef<std::uint64_t>& loading, std::uint64_t page,
                                   std::size_t size)
{
    CheckLoaded(AwaitOnCurrentActor(loading), size, page);
}

std::vector<FutureRef<std::uint64_t>> CacheStoreControl::LoadPagesBeside(
    const std::vector<PageLoad>& loads)
{
    std::vector<FutureRef<std::uint64_t>> futures;
    futures.reserve(loads.size());
    for (const PageLoad& load : loads)
    {
        try
        {
            futures.push_back(LoadBeside(load.page, 0, load.buffer));
        }
        catch (...)
        {
            // The reads already started write into their buffers until their futures end.
            if (futures.empty())
            {
                throw;
            }
            futures.push_back(MakeFailedByteCount(std::current_exception()));
        }
    }
    return futures;
}

void CacheStore::Load(std::uint64_t page, std::size_t offset, MutableBufferBase* buffer)
{
    PROFILE_FUNCTION();
    if (!accessor)
    {
        THROW_EXCEPTION(InitException("Cache store not opened."));
    }
    if (buffer->GetSize() == 0)
    {
        return;
    }
    CheckLoaded(ReadAt(dataOffset + page * pageSize + offset, buffer), buffer->GetSize(), page);
}

FutureRef<std::uint64_t> CacheStore::LoadBeside(std::uint64_t page, std::size_t offset,
                                                MutableBufferBase* buffer)
{
    // On one core the accessor's thread would only take turns with this one: the copy at once
    // costs no switch.
    if (!accessor || buffer->GetSize() == 0 || !readsBeside)
    {
        return CacheStoreControl::LoadBeside(page, offset, buffer);
    }
    TerminateOnError guard(terminationPolicy);
    return accessor->ReadAsyncBeside(dataOffset + page * pageSize + offset, buffer);
}

std::vector<FutureRef<std::uint64_t>> CacheStore::LoadPagesBeside(
    const std::vector<PageLoad>& loads)
{
    const bool anyEmpty = std::any_of(loads.begin(), loads.end(), [](const PageLoad& load) {
        return load.buffer->GetSize() == 0;
    });
    if (!accessor || !readsBeside || anyEmpty || loads.size() < 2)
    {
        return CacheStoreControl::LoadPagesBeside(loads);
    }
    std::vector<AsyncFileDataAccessor::BesideRead> reads;
    reads.reserve(loads.size());
    for (const PageLoad& load : loads)
    {
        reads.push_back({dataOffset + load.page * pageSize, load.buffer});
    }
    TerminateOnError guard(terminationPolicy);
    return accessor->ReadManyAsyncBeside(reads);
}

void CacheStore::FinishLoad(const FutureRef<std::uint64_t>& loading, std::uint64_t page,
                            std::size_t size)
{
    TerminateOnError guard(terminationPolicy);
    CacheStoreControl::FinishLoad(loading, page, size);
}

void CacheStore::Flush()
{
    RequireOpen();
    TerminateOnError guard(terminationPolicy);
    accessor->Flush();
}

FutureRef<std::uint64_t> CacheStoreControl::FlushBeside()
{
    try
    {
        Flush();
    }
    catch (...)
    {
        return MakeFailedByteCount(std::current_exception());
    }
    return MakeReadyByteCount(0);
}

void CacheStoreControl::FinishFlush(const FutureRef<std::uint64_t>& flushing)
{
    // A flush done at once needs no actor to take its outcome.
    if (flushing->IsReady() && flushing->IsDelivered())
    {
        flushing->Get();
        return;
    }
    AwaitOnCurrentActor(flushing);
}

FutureRef<std::uint64_t> CacheStore::FlushBeside()
{
    RequireOpen();
    TerminateOnError guard(terminationPolicy);
    return accessor->FlushAsync();
}

void CacheStore::FinishFlush(const FutureRef<std::uint64_t>& flushing)
{
    // A failed sync ends the process while the cache is open, as one on this thread does.
    TerminateOnError guard(terminationPolicy);
    CacheStoreControl::FinishFlush(flushing);
}

void CacheStore::Resize(std::uint64_t pageCount)
{
    if (!accessor)
    {
        THROW_EXCEPTION(InvalidStateException("Cache store not opened."));
    }
    if (pageCount == header.pageCount)
    {
        return;
    }
    const std::uint64_t length = dataOffset + pageCount * pageSize;
    try
    {
        accessor->SetSize(length);
        TerminateOnError guard(terminationPolicy);
        header.pageCount = PagesInLength(accessor->GetSize());
    }
    catch (const IoException& e)
    {
        Log(LogLevel::Warning, "Using new cache size of ", FormatDataSize(length, false),
            " without resizing the file on the disk due to error: ", e.what());
        header.pageCount = pageCount;
    }
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Cache header rewritten with:");
        Log(LogLevel::Debug, "Page count: ", header.pageCount);
        Log(LogLevel::Debug, "Capacity:   ", FormatDataSize(GetCapacity(), false));
    }
}

void CacheStore::UpdateVersion()
{
    RequireOpen();
    header.version = currentVersion;
    WriteHeader();
}

void CacheStore::RequireOpen() const
{
    if (!accessor)
    {
        THROW_EXCEPTION(InvalidStateException("Cache store not opened."));
    }
}

void CacheStore::DeleteCacheFile()
{
    boost::system::error_code error;
    boost::filesystem::remove(path, error);
    if (error && error != boost::system::errc::no_such_file_or_directory)
    {
        THROW_EXCEPTION(IoException(), error.value());
    }
}

void CacheStore::CreateParentPath()
{
    const boost::filesystem::path parent = boost::filesystem::path(path).parent_path();
    if (parent.empty())
    {
        return;
    }
    boost::system::error_code error;
    boost::filesystem::create_directories(parent, error);
    if (error)
    {
        THROW_EXCEPTION(IoException(error.message()));
    }
}

void CacheStore::MakeAccessor()
{
    accessor.reset();
    accessor = makeAccessor();
    // The accessor's threads share the cores of the thread that opens the store.
    readsBeside = UsableCores() > 1;
}

void CacheStore::CreateCacheFile()
{
    CreateParentPath();
    TerminateOnError guard(terminationPolicy);
    headerAccepted = false;
    MakeAccessor();
    accessor->Create(path);
    accessor->Open(path, FileAccessMode::ReadWrite, true, true);
    header = CacheFileHeader{};
    header.magic = magic;
    header.version = currentVersion;
    header.pageSize = pageSize;
    header.pageCount = 0;
    header.closed = openMark;
    WriteHeader();
    headerAccepted = true;
    Log(LogLevel::Info, "Cache file created.");
}

void CacheStore::OpenCacheFile()
{
    TerminateOnError guard(terminationPolicy);
    headerAccepted = false;
    MakeAccessor();
    accessor->Open(path, FileAccessMode::ReadWrite, true, true);
    Log(LogLevel::Info, "Cache file opened.");
    const bool read = ReadHeader();
    if (!read || !ValidateHeader())
    {
        THROW_EXCEPTION(IoException("Invalid cache file format."));
    }
    headerAccepted = true;
    CheckPageCount();
    header.closed = openMark;
    WriteHeader();
}

void CacheStore::CloseCacheFile()
{
    Log(LogLevel::Info, "Closing cache file ...");
    if (!headerAccepted)
    {
        // A file refused at open (or one that never opened) is not ours to mark.
        TerminateOnError guard(terminationPolicy);
        accessor->Close();
        accessor.reset();
        Log(LogLevel::Info, "Cache file closed.");
        return;
    }
    // The pages reach the disk before the mark that vouches for them, and the mark itself
    // before the file is let go.
    Flush();
    header.closed = closedMark;
    WriteHeader();
    Flush();
    Log(LogLevel::Info, "Cache file marked as closed.");
    {
        TerminateOnError guard(terminationPolicy);
        accessor->Close();
        accessor.reset();
    }
    Log(LogLevel::Info, "Cache file closed.");
}

bool CacheStore::ReadHeader()
{
    try
    {
        std::array<char, headerSize> bytes{};
        BasicMutableBuffer buffer(bytes.data(), bytes.size());
        const std::uint64_t read = ReadAt(0, &buffer);
        header = Decode(bytes);
        return read == headerSize;
    }
    catch (...)
    {
        Log(LogLevel::Warning, CurrentExceptionToString("Failed to read the cache file header: "));
        return false;
    }
}

bool CacheStore::ValidateHeader()
{
    if (header.magic != magic)
    {
        Log(LogLevel::Warning, "Not a cache file.");
        return false;
    }
    if (header.version > currentVersion)
    {
        Log(LogLevel::Warning, "Cache file version (", header.version,
            ") is newer than the current (", currentVersion, ").");
        return false;
    }
    if (header.pageSize != pageSize)
    {
        Log(LogLevel::Warning, "Cache file has a page sizes of ", header.pageSize,
            ", cache initialized with page size of ", pageSize, ".");
        return false;
    }
    Log(LogLevel::Debug, "Cache file validated.");
    return true;
}

void CacheStore::CheckPageCount()
{
    if (header.closed == openMark)
    {
        Log(LogLevel::Warning, "Cache file dirty shutdown detected.");
        closedGracefully = false;
    }
    if (header.version >= 2)
    {
        std::uint64_t diskCount = 0;
        {
            TerminateOnError guard(terminationPolicy);
            diskCount = PagesInLength(accessor->GetSize());
        }
        if (diskCount != header.pageCount)
        {
            Log(LogLevel::Warning, "Found ", diskCount, " cache pages on disk, while ",
                header.pageCount, " were expected.");
            header.pageCount = diskCount;
        }
    }
}

std::uint64_t CacheStore::PagesInLength(std::uint64_t length) const
{
    if (length <= dataOffset)
    {
        return 0;
    }
    return static_cast<std::uint64_t>(
        std::ceil(static_cast<double>(length - dataOffset) / static_cast<double>(pageSize)));
}

void CacheStore::WriteHeader()
{
    const std::array<char, headerSize> bytes = Encode(header);
    WriteAt(0, MemRange(bytes.data(), bytes.size()));
}

void CacheStore::LogConfiguration()
{
    if (!IsEnabled(LogLevel::Info))
    {
        return;
    }
    Log(LogLevel::Info, "Cache store opened with:");
    Log(LogLevel::Info, "File path:  ", QuotePath(path));
    Log(LogLevel::Info, "Page size:  ", FormatDataSize(pageSize, false));
    Log(LogLevel::Info, "Capacity:   ", FormatDataSize(GetCapacity(), false));
}

std::uint64_t CacheStore::WriteAt(std::uint64_t offset, const MemRange& bytes)
{
    FutureRef<std::uint64_t> future;
    {
        TerminateOnError guard(terminationPolicy);
        future = accessor->WriteAsync(offset, bytes);
    }
    return AwaitOnCurrentActor(future);
}

std::uint64_t CacheStore::ReadAt(std::uint64_t offset, MutableBufferBase* buffer)
{
    TerminateOnError guard(terminationPolicy);
    return AwaitOnCurrentActor(accessor->ReadAsync(offset, buffer));
}

} // namespace BlockStore
