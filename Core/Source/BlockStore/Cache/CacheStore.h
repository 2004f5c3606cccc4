#pragma once

#include "BlockStore/Cache/CacheStoreBase.h"
#include "Common/Log/Logger.h"
#include "Common/Utils/TerminationPolicy.h"
#include "FileAccessor/AsyncFileAccessor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace BlockStore {

// The 32 bytes at the start of the page file, little-endian.
struct CacheFileHeader
{
    std::uint32_t magic = 0;
    std::uint32_t version = 0;
    std::uint64_t pageSize = 0;
    std::uint64_t pageCount = 0;
    std::uint8_t closed = 0;
    std::uint8_t reserved[7] = {};
};
static_assert(sizeof(CacheFileHeader) == 32, "the page file header is 32 bytes on disk");

// The page file "store" of the local block cache: a 32-byte header, padding up to the first page
// boundary, then equal-sized pages. It remembers in the header whether the last process closed it,
// and grows and shrinks by whole pages. Driven from one actor: the header reads and writes and
// Load suspend the calling fiber, Save and FlushBeside only start their request.
class CacheStore : public CacheStoreBase, public Logger
{
public:
    using TerminateOnError = ::TerminateOnError;
    // Builds the accessor of each open; tests replace it to inject failures.
    using AccessorFactory = std::function<std::unique_ptr<AsyncFileAccessor>()>;

    static constexpr std::uint32_t magicValue = 0x5A454C54; // 'ZELT'

    CacheStore(CacheVersion currentVersion, std::string path, std::uint64_t pageSize,
               AccessorFactory makeAccessor = {});
    // Closes an open store; a failure is logged, never thrown.
    ~CacheStore() override;

    CacheStore(const CacheStore&) = delete;
    CacheStore& operator=(const CacheStore&) = delete;

    CacheVersion Open(bool reset) override;
    CachePageCheck OpenForRecovery() override;
    // Flushes the pages to stable storage, marks the header closed and flushes again, so that a
    // clean mark never covers pages the system still holds only in memory.
    void Close() override;
    FutureRef<std::uint64_t> Save(std::uint64_t page, std::size_t offset, MemRange data) override;
    // One vectored write of the pages; passes the point of Save once for each page it takes.
    PageRunWrite SaveRun(std::uint64_t first, const std::vector<MemRange>& ranges) override;
    void Load(std::uint64_t page, std::size_t offset, MutableBufferBase* buffer) override;
    // On the accessor's threads, unless the store was opened on a thread that may use one core
    // only.
    FutureRef<std::uint64_t> LoadBeside(std::uint64_t page, std::size_t offset,
                                        MutableBufferBase* buffer) override;
    void FinishLoad(const FutureRef<std::uint64_t>& loading, std::uint64_t page,
                    std::size_t size) override;
    // The pages on one of the accessor's threads, in one request, under LoadBeside's terms.
    std::vector<FutureRef<std::uint64_t>> LoadPagesBeside(
        const std::vector<PageLoad>& loads) override;
    bool WasClosedGracefully() override { return closedGracefully; }
    void Flush() override;
    // On the accessor's threads, whatever the cores: a sync waits for the device, not the CPU.
    FutureRef<std::uint64_t> FlushBeside() override;
    void FinishFlush(const FutureRef<std::uint64_t>& flushing) override;
    bool IsPersistent() override { return true; }
    std::uint64_t GetCapacity() override { return header.pageCount * pageSize; }
    void Resize(std::uint64_t pageCount) override;
    void UpdateVersion() override;
    void SetTerminationPolicy(TerminationPolicy* policy) override { terminationPolicy = policy; }
    std::uint64_t GetPageCount() override { return header.pageCount; }

    std::uint64_t GetDataOffset() const { return dataOffset; }

private:
    // Flush and UpdateVersion need the file; a closed store refuses them.
    void RequireOpen() const;
    void DeleteCacheFile();
    void CreateCacheFile();
    void CreateParentPath();
    void OpenCacheFile();
    void CloseCacheFile();
    bool ReadHeader();
    bool ValidateHeader();
    void CheckPageCount();
    void WriteHeader();
    void LogConfiguration();
    void MakeAccessor();
    std::uint64_t PagesInLength(std::uint64_t length) const;
    std::uint64_t WriteAt(std::uint64_t offset, const MemRange& bytes);
    std::uint64_t ReadAt(std::uint64_t offset, MutableBufferBase* buffer);

    const std::uint32_t magic = magicValue;
    const std::uint8_t openMark = 0;
    const std::uint8_t closedMark = 1;
    const CacheVersion currentVersion;
    TerminationPolicy* terminationPolicy = nullptr;
    const std::string path;
    const std::uint64_t pageSize;
    const std::uint64_t dataOffset;
    CacheFileHeader header;
    bool closedGracefully = true;
    // Whether the open file is a page file of ours, whose header Close may mark.
    bool headerAccepted = false;
    AccessorFactory makeAccessor;
    std::unique_ptr<AsyncFileAccessor> accessor;
    // Whether LoadBeside reads on the accessor's threads; set with each accessor.
    bool readsBeside = false;
};

} // namespace BlockStore
