#pragma once

#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Actors/PromiseMessage.h"
#include "BlockStore/Common/Block.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "BlockStore/Common/CallerSidePut.h"
#include "BlockStore/Common/StageTaskLimiter.h"
#include "BlockStore/Compressor/BlockCompressorControl.h"
#include "Common/Compression/BufferCompressor.h"
#include "ConfigManager/Configurable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace BlockStore {

// The compression stage of the block-store chain, the actor "Compressor" above the encryption
// stage. Put and Truncate compress each block in place when compression is enabled; a block
// whose compressed form is strictly smaller carries it with the aux entries "compr_scheme" (the
// codec's name) and "raw_size" (the plain size in decimal), any other block goes down plain
// without them. Get decompresses every block that carries "compr_scheme", whatever the settings
// say now, so turning compression off or changing the acceleration never makes data unreadable.
// Every other aux entry is kept.
//
// Blocks of at least "DestageThreshold" bytes are transformed as tasks on the worker pool, at
// most "Concurrency" at a time; smaller ones inline on the actor while the request's tasks run.
// A process that may run on one core only transforms every block inline (StageTaskLimiter).
// A block that fails to decompress fails the Get and is invalidated in "DataCache", so that a
// later read fetches it from the object store again. A "raw_size" above the filespace block size
// is refused as invalid before anything is allocated.
//
// Settings of section "Compressor" (Config::GetCompressorSettings) arrive at the start, from
// "ClientConfigManager", and later through Config::Configurable.
//
// While it runs, the stage offers its callers the compression of small requests on their own
// threads (CallerSideStageSource): the same blocks, entries, counters and failures as its Put,
// whatever the destage threshold, since a small request gains nothing from a worker.
class BlockCompressor : public CallableActor<BlockStoreBase, BlockCompressorControl,
                                             Config::Configurable, CallerSideStageSource>
{
public:
    static constexpr const char* ActorName = "Compressor";
    static constexpr const char* SettingsSection = "Compressor";
    static constexpr const char* SchemeKey = "compr_scheme";
    static constexpr const char* RawSizeKey = "raw_size";

    // The operation of one task.
    enum class CompressorOp : std::uint8_t
    {
        Compress = 0,
        Decompress = 1,
    };

    // The compressed and the uncompressed size of a block; equal when it was left as it was.
    using Sizes = std::pair<unsigned long, unsigned long>;

    // `compressor`: the codec (owned); `nextStore`: the block store below; `dataCache`: the
    // "DataCache" actor, told to drop blocks that fail to decompress (may be empty).
    BlockCompressor(std::unique_ptr<BufferCompressor> compressor, ActorRef nextStore,
                    ActorRef dataCache);
    ~BlockCompressor() override;

    // BlockStoreBase. A compression failure fails Put or Truncate and passes nothing down;
    // blocks compressed before it stay compressed, the failing one stays plain. A failure below
    // reaches the caller unchanged.
    void Put(PutRequest* request) override;
    std::vector<Block> Get(GetRequest* request) override;
    void Truncate(TruncateRequest* request) override;
    void Delete(const FileId& id) override;
    void FlushAll() override;
    void Flush(const VecINodeIds& ids) override;

    // BlockCompressorControl.
    CompressionInfo GetCompressionInfo() override;
    CompressorPerformance GetPerformance() override;

    // Config::Configurable: applies the settings of the list in order (other names are
    // ignored); reports the effective "Compressor.Concurrency" with the note "auto"; reports no
    // apply status.
    void Reconfigure(const Config::SettingList& settings) override;
    Config::EffectiveConfigMap GetEffectiveConfig() const override;
    Config::ConfigApplyStatusList GetConfigStatus() const override;

    // CallerSideStageSource: the caller-side compression and the store below.
    CallerSideStage GetCallerSideStage() override;

    // Compresses one block in place (see the class comment). Throws CompressionException
    // "Compress failed: Uncompressed size is smaller than the compressed size" when the codec
    // reports more output than the block's size (the block stays plain, without the entries).
    static Sizes CompressBlockInternal(BufferCompressor* compressor, Block* block);

    // Decompresses a block that carries "compr_scheme" in place and drops both entries; other
    // blocks, and blocks whose "raw_size" equals their size, stay as they are. Throws
    // CompressionException, leaving the block unchanged: "Decompress failed: uncompressed size
    // is missing or invalid." for a "raw_size" that is absent, not plain decimal digits, beyond
    // 64 bits or above the block data size; "Decompress failed: uncompressed size is smaller
    // than the compressed size." when it is below the data size; "Decompress failed:
    // uncompressed size mismatch." when the data does not decode to exactly "raw_size" bytes,
    // unless `ignoreErrors`, which logs the block as unreliable and returns the codec's output
    // in a block of "raw_size" bytes. With `into`, a block that needs decoding is decoded there
    // instead (a block data size of room), its buffer freed, and what a mismatch leaves of the
    // "raw_size" bytes zeroed; the other blocks stay as they are, and the caller tells them apart
    // by the sizes returned, which differ only for a decoded block. A failure leaves the block
    // unchanged and whatever the codec wrote in `into`.
    static Sizes DecompressBlockInternal(BufferCompressor* compressor, Block* block,
                                         bool ignoreErrors, char* into = nullptr);

protected:
    // Registers with "ClientConfigManager" and applies the settings it returns.
    void OnStart() override;
    // Waits until no task is in flight (and a running apply has ended), then stops.
    void StopChildren() override;

private:
    // A task started for a block of the request: its future and the block it works on.
    struct Task
    {
        FutureRef<Sizes> future;
        Block* block;
        // Where the block is decoded when not into a buffer of its own.
        char* into = nullptr;
    };
    using TaskList = std::vector<Task>;

    void ApplySetting(const Config::Setting& setting);
    void SetEnabled(bool value);
    void SetConcurrency(std::uint32_t value);
    void SetDestageThreshold(std::uint32_t value);
    void SetLz4Acceleration(std::uint32_t value);
    void SetIgnoreDecompressionErrors(bool value);

    void CompressBlocks(PutRequest* request);
    void DoCompressBlocks(const FileId& fileId, std::vector<Block>& blocks, TaskList& tasks,
                          std::uint32_t& counted);
    void DecompressBlocks(GetRequest* request, std::vector<Block>& blocks);
    // Decodes the blocks the request takes whole into its output, and records them there.
    void DoDecompressBlocks(GetRequest* request, std::vector<Block>& blocks,
                            std::int64_t& currentIndex, TaskList& tasks, std::uint32_t& counted);
    void DecompressCompleted(GetRequest* request, const Block& block, const Sizes& sizes,
                             const char* into);
    FutureRef<Sizes> CompressorOpAsync(Block* block, CompressorOp operation, std::uint32_t& counted,
                                       char* into = nullptr);
    static void AwaitTasks(const TaskList& tasks);
    void CompressCompleted(const FileId& fileId, const Block& block, const Sizes& sizes);
    void DecompressCompleted(const FileId& fileId, const Block& block, const Sizes& sizes);

    class CallerSide;

    // Shared with the caller-side compression, which may outlive the stage.
    std::shared_ptr<BufferCompressor> compressor;
    std::shared_ptr<CallerSide> callerSide;
    ActorRef nextStore;
    ActorRef dataCache;
    bool enabled = true;
    std::uint32_t destageThreshold = 0;
    // Written on the actor, read by tasks on workers when they run.
    std::atomic<bool> ignoreDecompressionErrors{false};
    std::uint64_t totalCompressedBytesRead = 0;
    std::uint64_t totalUncompressedBytesRead = 0;
    std::uint64_t totalCompressedBytesWritten = 0;
    std::uint64_t totalUncompressedBytesWritten = 0;
    std::uint32_t concurrentCompresses = 0;
    std::uint32_t concurrentDecompresses = 0;
    // The task semaphore, `concurrency` and the tasks in flight.
    StageTaskLimiter tasks;
};

} // namespace BlockStore
