/*
 * Compresses block data on its way down to the next store and decompresses it on its way back up.
 * Put and Truncate rewrite the request's blocks before passing it on; Get decodes what the store
 * below returned, either into new buffers or straight into the reader's output. Two aux entries,
 * the scheme and the raw size, tell the read path which blocks to decode. Large blocks may go to
 * worker tasks and the rest run inline, with results and counters settled on the stage's actor.
 * Small puts can bypass the actor through CallerSide, which shares the codec but keeps its own
 * atomic counters.
 */
#include "BlockStore/Compressor/BlockCompressor.h"

#include "Actors/Actor.h"
#include "BlockStore/Cache/Interfaces/BlockInterval.h"
#include "BlockStore/Common/AuxDataHelper.h"
#include "BlockStore/Common/BlockBuffer.h"
#include "BlockStore/Compressor/CompressionException.h"
#include "BlockStore/LogStore/BlockStoreInvalidate.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Tuple/TupleElement.h"
#include "ConfigManager/ConfigManagerBase.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace BlockStore {

namespace BlockCompressorLocal {

// The signature texts are handed to the exceptions as the place of the failure, so errors from the
// shared helper below still name the operation that failed.
constexpr const char* CompressSignature = "static pair<size_t, size_t> "
                                          "BlockStore::BlockCompressor::CompressBlockInternal("
                                          "BufferCompressor *, Block *)";
constexpr const char* DecompressSignature =
    "static pair<size_t, size_t> "
    "BlockStore::BlockCompressor::DecompressBlockInternal(BufferCompressor *, Block *, bool, "
    "char *)";

// The line is a parameter because __LINE__ used in here would name this helper instead of the
// check that failed. The extra arguments are attached in the order given.
template <typename... Args>
[[noreturn]] void Throw(const char* signature, int line, const char* message,
                        const Args&... arguments)
{
    throw ExceptionWrapper<CompressionException>(CompressionException(message), signature, __FILE__,
                                                 line, arguments...);
}

// A plain run of decimal digits that fits 64 bits; nothing else (no sign, space or separator).
bool ParseRawSize(std::string_view text, std::uint64_t& value)
{
    if (text.empty())
    {
        return false;
    }
    // from_chars stops quietly at the first character it cannot use, so the text is checked first:
    // "4096" passes, while "+4096" and "4096 " are refused.
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            return false;
        }
    }
    // A number beyond 64 bits, such as 18446744073709551616, sets the error code and is refused,
    // not wrapped.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Appends the object and the first and last block index to the error. The request must have
// blocks; both callers get here from a failure while compressing one, so it has.
void AddRequestArguments(ExceptionWrapper<CompressionException>& error, const PutRequest& request)
{
    error.arguments.push_back(request.objectId.ToString());
    error.arguments.push_back(std::to_string(request.blocks.front().index));
    error.arguments.push_back(std::to_string(request.blocks.back().index));
}

} // namespace BlockCompressorLocal

// The caller-side compression. Its switch and counters are atomics the stage reads and sets
// from its own actor; the codec is the stage's, whose working state lives on the stack of the
// thread that compresses.
class BlockCompressor::CallerSide : public CallerSidePut
{
public:
    // Shares ownership of the codec, so a caller that still holds this object can finish a request
    // after the stage is gone.
    explicit CallerSide(std::shared_ptr<BufferCompressor> codec)
        : codec(std::move(codec))
    {}

    bool TryTransform(PutRequest& request) override;

    const std::shared_ptr<BufferCompressor> codec;
    // Set once by the stage's first start, before `open`.
    std::optional<Logger> logger;
    // Also publishes `logger`: the release store in OnStart pairs with the acquire load in
    // TryTransform, so whoever sees true sees the logger set.
    std::atomic<bool> open{false};
    // A copy of the stage's own switch, which callers on other threads must not read. SetEnabled
    // keeps the two equal.
    std::atomic<bool> enabled{true};
    // Kept apart from the stage's totals, since callers add to these from their own threads;
    // GetPerformance sums both.
    std::atomic<std::uint64_t> compressedBytesWritten{0};
    std::atomic<std::uint64_t> uncompressedBytesWritten{0};
    std::atomic<std::uint32_t> concurrentCompresses{0};
};

// Runs on the calling thread and uses nothing of the stage but this object. Blocks are handled one
// after another; if one fails, those before it are already compressed.
bool BlockCompressor::CallerSide::TryTransform(PutRequest& request)
{
    if (!open.load(std::memory_order_acquire) || !FitsCallerSide(request))
    {
        return false;
    }
    // With compression off there is nothing to change, so the answer is true: the caller may still
    // skip the actor and pass the request down as it is.
    if (!enabled.load(std::memory_order_relaxed))
    {
        return true;
    }
    for (Block& block : request.blocks)
    {
        // Empty blocks, such as a metadata block, have no data to compress and are not counted.
        if (block.buffer.GetSize() == 0)
        {
            continue;
        }
        concurrentCompresses.fetch_add(1, std::memory_order_relaxed);
        Sizes sizes;
        try
        {
            sizes = CompressBlockInternal(codec.get(), &block);
        }
        catch (ExceptionWrapper<CompressionException>& error)
        {
            // The normal decrement at the end of the loop is skipped by a throw, so both handlers
            // take the block off the count themselves.
            concurrentCompresses.fetch_sub(1, std::memory_order_relaxed);
            BlockCompressorLocal::AddRequestArguments(error, request);
            if (logger->IsEnabled(LogLevel::Error))
            {
                logger->Log(LogLevel::Error, "Compress failed: ", error.what());
            }
            // The error was caught by reference, so the rethrown exception carries the arguments
            // just added.
            throw;
        }
        catch (...)
        {
            concurrentCompresses.fetch_sub(1, std::memory_order_relaxed);
            throw;
        }
        // Equal sizes mean the block stayed uncompressed. It is left out of the byte totals, which
        // therefore describe just the blocks that shrank.
        if (sizes.first != sizes.second)
        {
            compressedBytesWritten.fetch_add(sizes.first, std::memory_order_relaxed);
            uncompressedBytesWritten.fetch_add(sizes.second, std::memory_order_relaxed);
            if (logger->IsEnabled(LogLevel::Trace))
            {
                logger->Log(LogLevel::Trace, "Compressed: ", request.objectId.ToString(), ", ",
                            static_cast<std::uint32_t>(block.index), ", ", sizes.first, ", ",
                            sizes.second);
            }
        }
        concurrentCompresses.fetch_sub(1, std::memory_order_relaxed);
    }
    return true;
}

// `this->compressor` is needed in the list because the parameter of the same name has already been
// moved from. The member is the shared owner that CallerSide joins.
BlockCompressor::BlockCompressor(std::unique_ptr<BufferCompressor> compressor, ActorRef nextStore,
                                 ActorRef dataCache)
    : compressor(std::move(compressor))
    , callerSide(std::make_shared<CallerSide>(this->compressor))
    , nextStore(std::move(nextStore))
    , dataCache(std::move(dataCache))
    , tasks(this)
{}

BlockCompressor::~BlockCompressor() = default;

// Stage interface --------------------------------------------------------------------------------

void BlockCompressor::Put(PutRequest* request)
{
    PROFILE_FUNCTION();
    // Compression finishes or throws before the call below, so the next store never sees a request
    // that is half transformed.
    CompressBlocks(request);
    AwaitCall(GetCurrentPriority(), nextStore, &BlockStoreBase::Put, request);
}

// Takes the same path as Put, as a truncate may bring data blocks that must be stored in the same
// form.
void BlockCompressor::Truncate(TruncateRequest* request)
{
    PROFILE_FUNCTION();
    CompressBlocks(request);
    AwaitCall(GetCurrentPriority(), nextStore, &BlockStoreBase::Truncate, request);
}

// Fetches first and decodes afterwards, in the vector the store below returned. The request stays
// in use after the call because it says where the reader wants the data.
std::vector<Block> BlockCompressor::Get(GetRequest* request)
{
    PROFILE_FUNCTION();
    std::vector<Block> blocks =
        AwaitCall(GetCurrentPriority(), nextStore, &BlockStoreBase::Get, request);
    try
    {
        DecompressBlocks(request, blocks);
    }
    catch (ExceptionWrapper<CompressionException>& error)
    {
        // Adds the file and the requested range, first and end, so the log line tells which read
        // failed. Errors of other types pass through without this.
        error.arguments.push_back(request->id.fileId.ToString());
        error.arguments.push_back(std::to_string(request->blocks.first));
        error.arguments.push_back(std::to_string(request->blocks.end));
        const Logger& logger = GetLogger();
        if (logger.IsEnabled(LogLevel::Error))
        {
            logger.Log(LogLevel::Error, "Decompress failed: ", error.what());
        }
        throw;
    }
    return blocks;
}

// Like the two flushes below, this is passed straight on: the stage holds no blocks back between
// calls, so it has nothing of its own to drop or write.
void BlockCompressor::Delete(const FileId& id)
{
    PROFILE_FUNCTION();
    AwaitCall(GetCurrentPriority(), nextStore, &BlockStoreBase::Delete, id);
}

void BlockCompressor::FlushAll()
{
    PROFILE_FUNCTION();
    AwaitCall(GetCurrentPriority(), nextStore, &BlockStoreBase::FlushAll);
}

void BlockCompressor::Flush(const VecINodeIds& ids)
{
    PROFILE_FUNCTION();
    AwaitCall(GetCurrentPriority(), nextStore, &BlockStoreBase::Flush, ids);
}

// Every call hands out the same object, so the counts of all callers gather in one place.
CallerSideStage BlockCompressor::GetCallerSideStage()
{
    return CallerSideStage{callerSide, nextStore};
}

// Control ----------------------------------------------------------------------------------------

CompressionInfo BlockCompressor::GetCompressionInfo()
{
    CompressionInfo info;
    info.enabled = enabled;
    info.scheme = compressor->GetName();
    info.concurrency = tasks.GetConcurrency();
    info.destageThreshold = destageThreshold;
    info.ignoreDecompressionErrors = ignoreDecompressionErrors.load();
    return info;
}

// Adds the stage's counters to those of the caller side. With 300 bytes written by the stage, 100
// by callers and 50 read, written shows 400 and the total 450. The atomics are loaded one by one,
// so values may be slightly apart while callers are compressing.
CompressorPerformance BlockCompressor::GetPerformance()
{
    CompressorPerformance performance;
    performance.totalCompressedBytesRead = totalCompressedBytesRead;
    performance.totalUncompressedBytesRead = totalUncompressedBytesRead;
    performance.totalCompressedBytesWritten =
        totalCompressedBytesWritten +
        callerSide->compressedBytesWritten.load(std::memory_order_relaxed);
    performance.totalUncompressedBytesWritten =
        totalUncompressedBytesWritten +
        callerSide->uncompressedBytesWritten.load(std::memory_order_relaxed);
    // Uses the sum computed just above, so the caller side is included; reads have no caller-side
    // part to add.
    performance.totalCompressedBytes =
        totalCompressedBytesRead + performance.totalCompressedBytesWritten;
    performance.totalUncompressedBytes =
        totalUncompressedBytesRead + performance.totalUncompressedBytesWritten;
    performance.concurrentCompresses =
        concurrentCompresses + callerSide->concurrentCompresses.load(std::memory_order_relaxed);
    performance.concurrentDecompresses = concurrentDecompresses;
    return performance;
}

// Settings ---------------------------------------------------------------------------------------

void BlockCompressor::Reconfigure(const Config::SettingList& settings)
{
    for (const Config::Setting& setting : settings)
    {
        ApplySetting(setting);
    }
}

// Reports the concurrency in force, not the configured number: a setting of 0 shows up as the core
// count it was resolved to.
Config::EffectiveConfigMap BlockCompressor::GetEffectiveConfig() const
{
    Config::EffectiveConfigMap map;
    Config::AddSetting(map, SettingsSection, "Concurrency",
                       TupleElement::FromUInt32(tasks.GetConcurrency()), std::string("auto"));
    return map;
}

Config::ConfigApplyStatusList BlockCompressor::GetConfigStatus() const
{
    return {};
}

// Names that match no branch are ignored. Each setter returns early when its value is unchanged,
// so applying the same list twice has no further effect.
void BlockCompressor::ApplySetting(const Config::Setting& setting)
{
    const std::string& name = setting.name;
    if (name == "Enabled")
    {
        SetEnabled(setting.AsBool());
    }
    else if (name == "Concurrency")
    {
        SetConcurrency(setting.AsUint32());
    }
    else if (name == "DestageThreshold")
    {
        SetDestageThreshold(setting.AsUint32());
    }
    else if (name == "Lz4Acceleration")
    {
        SetLz4Acceleration(setting.AsUint32());
    }
    else if (name == "IgnoreDecompressionErrors")
    {
        SetIgnoreDecompressionErrors(setting.AsBool());
    }
}

void BlockCompressor::SetEnabled(bool value)
{
    if (value == enabled)
    {
        return;
    }
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Notice))
    {
        logger.Log(LogLevel::Notice, value ? "Compression enabled." : "Compression disabled.");
    }
    // Both switches must change together: the stage's own calls read the first and callers on
    // other threads read the second. A block already being compressed is not affected.
    enabled = value;
    callerSide->enabled.store(value, std::memory_order_relaxed);
}

void BlockCompressor::SetConcurrency(std::uint32_t value)
{
    // May suspend this call: going from 8 to 3 has to collect 5 units, which running tasks may
    // still hold. A result of 0 means that nothing changed, so nothing is logged.
    const std::uint32_t applied = tasks.SetConcurrency(value);
    if (applied == 0)
    {
        return;
    }
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Notice))
    {
        logger.Log(LogLevel::Notice, "Concurrency set to ", applied);
    }
}

void BlockCompressor::SetDestageThreshold(std::uint32_t value)
{
    if (value == destageThreshold)
    {
        return;
    }
    // Takes effect from the next block looked at; tasks already launched carry on.
    destageThreshold = value;
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Notice))
    {
        logger.Log(LogLevel::Notice, "Destage threshold set to ", value);
    }
}

void BlockCompressor::SetLz4Acceleration(std::uint32_t value)
{
    if (static_cast<std::int64_t>(value) == compressor->GetAcceleration())
    {
        return;
    }
    // The codec is shared with the caller side, so the new factor holds for both paths.
    compressor->SetAcceleration(static_cast<std::int32_t>(value));
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Notice))
    {
        logger.Log(LogLevel::Notice, "LZ4 acceleration factor set to ", value);
    }
}

void BlockCompressor::SetIgnoreDecompressionErrors(bool value)
{
    if (value == ignoreDecompressionErrors.load())
    {
        return;
    }
    // Atomic because decompression tasks read it on worker threads while this runs on the actor.
    ignoreDecompressionErrors.store(value);
    const Logger& logger = GetLogger();
    if (logger.IsEnabled(LogLevel::Warning))
    {
        logger.Log(LogLevel::Warning,
                   value ? "Zelto client configured to ignore decompression errors!"
                         : "Zelto client configured to fail on decompression errors (default "
                           "behavior)!");
    }
}

// Lifecycle --------------------------------------------------------------------------------------

void BlockCompressor::OnStart()
{
    const ActorRef manager = FindActor("ClientConfigManager");
    const Config::SettingList settings =
        AwaitCall(GetCurrentPriority(), manager, &ConfigManagerBase::RegisterActor,
                  GetSelf().lock()->GetName());
    // The settings are applied before `open` is set, so the first caller let in already finds the
    // configured switch and acceleration.
    Reconfigure(settings);
    // Filled once and kept if the stage starts again: callers read it without a lock, so it must
    // not change after it has been published.
    if (!callerSide->logger)
    {
        callerSide->logger.emplace(GetLogger());
    }
    callerSide->open.store(true, std::memory_order_release);
}

void BlockCompressor::StopChildren()
{
    // Callers that looked before this go on below as a Put served just before the stop would.
    callerSide->open.store(false, std::memory_order_release);
    // Running tasks hold pointers to this object and to blocks of requests, so they must end
    // before the base class goes on with the stop.
    tasks.Stop();
    CallableActor::StopChildren();
}

// Blocks -----------------------------------------------------------------------------------------

BlockCompressor::Sizes BlockCompressor::CompressBlockInternal(BufferCompressor* compressor,
                                                              Block* block)
{
    // The result is the pair {stored size, raw size}; equal values tell the callers that the block
    // was left as it was.
    const std::size_t raw = block->buffer.GetSize();
    // A buffer of the block's own size: a form that does not fit is no gain anyway.
    BlockBuffer compressed(raw);
    const std::size_t size = compressor->Compress(block->buffer, compressed, 0).GetSize();
    AuxData aux = block->GetAuxData();
    // No gain, so the original data stays. Entries left from earlier must go, or a later read
    // would try to decode plain bytes.
    if (size == 0 || size == raw)
    {
        aux.erase(SchemeKey);
        aux.erase(RawSizeKey);
        block->SetAuxData(aux);
        return {raw, raw};
    }
    if (size > raw)
    {
        aux.erase(SchemeKey);
        aux.erase(RawSizeKey);
        block->SetAuxData(aux);
        BlockCompressorLocal::Throw(
            BlockCompressorLocal::CompressSignature, __LINE__,
            "Compress failed: Uncompressed size is smaller than the compressed size", raw, size);
    }
    // For a block of 32768 bytes that shrinks to 9000, the raw size entry becomes "32768", the
    // buffer is cut to 9000 and {9000, 32768} is returned.
    aux[SchemeKey] = compressor->GetName();
    aux[RawSizeKey] = std::to_string(raw);
    compressed.Resize(size);
    block->buffer = std::move(compressed);
    // The aux area belongs to the buffer, so the entries were read before the buffer was replaced
    // and are written again into the new one.
    block->SetAuxData(aux);
    return {size, raw};
}

BlockCompressor::Sizes BlockCompressor::DecompressBlockInternal(BufferCompressor* compressor,
                                                                Block* block, bool ignoreErrors,
                                                                char* into)
{
    const std::size_t size = block->buffer.GetSize();
    // The two entries are looked up in the stored area, in one walk and without a map of every
    // entry: a read decodes each block of it here, and a block decoded into the caller's output
    // never has its entries rewritten. Read through the constant buffer, so that a borrowed
    // block stays borrowed until its data is replaced.
    const MemRange area = block->buffer.IsAllocated()
                              ? std::as_const(block->buffer).GetAuxBuffer().GetMemRange()
                              : MemRange();
    const auto [scheme, rawEntry] = AuxDataHelper::FindViews(area, {SchemeKey, RawSizeKey});
    // The scheme entry alone marks a block as compressed; without it the data is already plain and
    // stays in its buffer.
    if (!scheme)
    {
        return {size, size};
    }
    std::uint64_t raw = 0;
    // The entry sizes an allocation and no tag covers it: a value no block can have is refused
    // like a missing one.
    if (!BlockCompressorLocal::ParseRawSize(rawEntry.value_or(std::string_view()), raw) ||
        raw > BlockBuffer::GetBlockDataSize())
    {
        BlockCompressorLocal::Throw(BlockCompressorLocal::DecompressSignature, __LINE__,
                                    "Decompress failed: uncompressed size is missing or invalid.");
    }
    if (raw == size)
    {
        return {size, size};
    }
    // Compression keeps a result only when it is smaller than the raw data, so a raw size below
    // the stored size cannot be genuine.
    if (raw < size)
    {
        BlockCompressorLocal::Throw(
            BlockCompressorLocal::DecompressSignature, __LINE__,
            "Decompress failed: uncompressed size is smaller than the compressed size.", raw, size);
    }
    BlockBuffer plain;
    // `output` is a view over the caller's memory and owns nothing; `into` must have room for
    // `raw` bytes. It is used just when `into` is set, otherwise `plain` is allocated.
    BasicMutableBuffer output(into, static_cast<std::size_t>(raw));
    if (into == nullptr)
    {
        plain.Alloc(static_cast<std::size_t>(raw));
    }
    BasicMutableBuffer& destination = into == nullptr ? plain : output;
    const std::size_t written = compressor->Decompress(block->buffer, destination, 0).GetSize();
    // The raw size entry is a claim until the codec confirms it. Only this mismatch can be
    // tolerated by the setting; the bad entries refused above always throw.
    if (written != raw)
    {
        if (!ignoreErrors)
        {
            BlockCompressorLocal::Throw(BlockCompressorLocal::DecompressSignature, __LINE__,
                                        "Decompress failed: uncompressed size mismatch.");
        }
        const Logger& logger = GetDefaultLogger();
        if (logger.IsEnabled(LogLevel::Error))
        {
            logger.Log(LogLevel::Error, "Decompress failed! The data returned is unreliable!");
        }
        // If 1000 of 4096 bytes were written, bytes 1000 to 4095 of the output become zero.
        if (into != nullptr && written < raw)
        {
            // What the reader held there before is no more this block's data than zeros are.
            std::memset(into + written, 0, static_cast<std::size_t>(raw) - written);
        }
    }
    if (into != nullptr)
    {
        // The data now lives in the output, so the stored form is dropped. The differing sizes
        // returned next are what tells DecompressCompleted to record it there.
        block->buffer.Free();
        return {size, static_cast<std::size_t>(raw)};
    }
    // Read before the buffer is replaced, as the entries live in the old one. Both compression
    // entries are removed, so the block is not taken for compressed again.
    AuxData aux = block->GetAuxData();
    aux.erase(SchemeKey);
    aux.erase(RawSizeKey);
    block->buffer = std::move(plain);
    block->SetAuxData(aux);
    return {size, static_cast<unsigned long>(raw)};
}

void BlockCompressor::CompressBlocks(PutRequest* request)
{
    if (!enabled)
    {
        return;
    }
    // Declared outside the try so that after a throw it is still known which tasks were launched
    // and how many blocks remain on the counter.
    TaskList started;
    std::uint32_t counted = 0;
    std::exception_ptr failure;
    try
    {
        DoCompressBlocks(request->objectId, request->blocks, started, counted);
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    if (!failure)
    {
        return;
    }
    // No task may still work on a block of the request once the caller has it back.
    AwaitTasks(started);
    // Takes off the blocks that never reached completion. With five tasks and the third failing,
    // two have completed and `counted` is 3: the failed one and the two not looked at.
    concurrentCompresses -= counted;
    try
    {
        std::rethrow_exception(failure);
    }
    catch (ExceptionWrapper<CompressionException>& error)
    {
        BlockCompressorLocal::AddRequestArguments(error, *request);
        const Logger& logger = GetLogger();
        if (logger.IsEnabled(LogLevel::Error))
        {
            logger.Log(LogLevel::Error, "Compress failed: ", error.what());
        }
        throw;
    }
}

// Works in two passes: the first launches large blocks and compresses small ones inline, the
// second collects the task results in launch order. Tasks keep the address of their block, so the
// vector must not grow or shrink meanwhile.
void BlockCompressor::DoCompressBlocks(const FileId& fileId, std::vector<Block>& blocks,
                                       TaskList& started, std::uint32_t& counted)
{
    for (Block& block : blocks)
    {
        const std::size_t size = block.buffer.GetSize();
        if (size >= destageThreshold && tasks.ShouldLaunch())
        {
            // May suspend until a unit is free, so a request with many large blocks is throttled
            // here.
            FutureRef<Sizes> future = CompressorOpAsync(&block, CompressorOp::Compress, counted);
            started.push_back(Task{std::move(future), &block});
        }
        else if (size != 0)
        {
            ++concurrentCompresses;
            ++counted;
            const Sizes sizes = CompressBlockInternal(compressor.get(), &block);
            // Lowered before CompressCompleted, which takes the block off the shared counter;
            // otherwise a later failure would subtract it twice.
            --counted;
            CompressCompleted(fileId, block, sizes);
        }
    }
    AwaitTasks(started);
    for (const Task& task : started)
    {
        // Rethrows the task's exception, if it had one, before the count is lowered, so the failed
        // block is still in `counted`.
        const Sizes sizes = task.future->Get();
        --counted;
        CompressCompleted(fileId, *task.block, sizes);
    }
}

void BlockCompressor::DecompressBlocks(GetRequest* request, std::vector<Block>& blocks)
{
    // Set before each result is produced or fetched, so after a decoding failure it holds the
    // index of the block to blame.
    std::int64_t currentIndex = -1;
    TaskList started;
    std::uint32_t counted = 0;
    std::exception_ptr failure;
    bool undecodable = false;
    try
    {
        DoDecompressBlocks(request, blocks, currentIndex, started, counted);
    }
    catch (const CompressionException&)
    {
        failure = std::current_exception();
        undecodable = true;
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    if (!failure)
    {
        return;
    }
    // Only undecodable data leads to an invalidation, not a stop or another error. For block 7 the
    // interval is 7 to 8, end excluded. The result is not awaited, so the reader gets its error
    // without waiting for the cache.
    if (undecodable && dataCache)
    {
        const auto index = static_cast<std::uint32_t>(currentIndex);
        CallMethodAsync(*this, GetCurrentPriority(), dataCache, &BlockStoreInvalidate::Invalidate,
                        request->id.fileId, BlockInterval{index, index + 1}, true);
    }
    // Tasks may still be writing to the blocks or to the reader's output, so the error must not
    // leave before they have ended.
    AwaitTasks(started);
    concurrentDecompresses -= counted;
    std::rethrow_exception(failure);
}

void BlockCompressor::DoDecompressBlocks(GetRequest* request, std::vector<Block>& blocks,
                                         std::int64_t& currentIndex, TaskList& started,
                                         std::uint32_t& counted)
{
    for (Block& block : blocks)
    {
        const std::size_t size = block.buffer.GetSize();
        // Null when the reader gave no place for this block; the decoded data then goes into a new
        // buffer of the block.
        char* const into = request->OutputPlace(block.index);
        if (into != nullptr &&
            request->OutputSize(static_cast<std::uint32_t>(block.index)) != GetRequest::NotInOutput)
        {
            // A stage below already put its data there.
            continue;
        }
        if (size >= destageThreshold && tasks.ShouldLaunch())
        {
            FutureRef<Sizes> future =
                CompressorOpAsync(&block, CompressorOp::Decompress, counted, into);
            // `into` is kept with the task because completion needs it to decide whether to record
            // an output size.
            started.push_back(Task{std::move(future), &block, into});
        }
        else if (size != 0)
        {
            currentIndex = block.index;
            ++concurrentDecompresses;
            ++counted;
            const Sizes sizes = DecompressBlockInternal(compressor.get(), &block,
                                                        ignoreDecompressionErrors.load(), into);
            --counted;
            DecompressCompleted(request, block, sizes, into);
        }
    }
    AwaitTasks(started);
    for (const Task& task : started)
    {
        // The inline blocks moved this on in the first pass, so it must be set again for each task
        // before Get can throw.
        currentIndex = task.block->index;
        const Sizes sizes = task.future->Get();
        --counted;
        DecompressCompleted(request, *task.block, sizes, task.into);
    }
}

void BlockCompressor::DecompressCompleted(GetRequest* request, const Block& block,
                                          const Sizes& sizes, const char* into)
{
    // Only a block that needed decoding went into the output; the others kept their buffers.
    if (into != nullptr && sizes.first != sizes.second)
    {
        // Marks the place as filled, and with how many bytes. It happens on the actor after a
        // successful decode, so a failed block is never shown as present in the output.
        request->SetOutputSize(static_cast<std::uint32_t>(block.index),
                               static_cast<std::uint32_t>(sizes.second));
    }
    DecompressCompleted(request->id.fileId, block, sizes);
}

FutureRef<BlockCompressor::Sizes> BlockCompressor::CompressorOpAsync(Block* block,
                                                                     CompressorOp operation,
                                                                     std::uint32_t& counted,
                                                                     char* into)
{
    // Taken before anything is counted: if the stage stops during the wait, this throws and there
    // is no count to undo.
    tasks.AcquireUnit();
    ++(operation == CompressorOp::Decompress ? concurrentDecompresses : concurrentCompresses);
    ++counted;
    // The lambda holds bare pointers to the stage, the block and the output. They stay valid
    // because the request's call waits for its tasks even on failure.
    return tasks.Launch<Sizes>([this, block, operation, into]() -> Sizes {
        if (operation == CompressorOp::Decompress)
        {
            // Read when the task runs, so a change of the setting also reaches tasks that were
            // launched but have not started.
            return DecompressBlockInternal(compressor.get(), block,
                                           ignoreDecompressionErrors.load(), into);
        }
        return CompressBlockInternal(compressor.get(), block);
    });
}

// Waits without looking at results, so one failed task does not cut the wait short for the others;
// the errors surface later through Get.
void BlockCompressor::AwaitTasks(const TaskList& started)
{
    FutureList futures;
    futures.reserve(started.size());
    for (const Task& task : started)
    {
        futures.push_back(task.future);
    }
    StageTaskLimiter::AwaitTasks(futures);
}

void BlockCompressor::CompressCompleted(const FileId& fileId, const Block& block,
                                        const Sizes& sizes)
{
    // Unchanged blocks skip the totals and the trace but still come off the counter at the end.
    if (sizes.first != sizes.second)
    {
        totalCompressedBytesWritten += sizes.first;
        totalUncompressedBytesWritten += sizes.second;
        const Logger& logger = GetLogger();
        if (logger.IsEnabled(LogLevel::Trace))
        {
            logger.Log(LogLevel::Trace, "Compressed: ", fileId.ToString(), ", ",
                       static_cast<std::uint32_t>(block.index), ", ", sizes.first, ", ",
                       sizes.second);
        }
    }
    // Balances the increment made before the block was compressed, inline or in CompressorOpAsync;
    // a failed block is balanced in CompressBlocks instead.
    --concurrentCompresses;
}

// The read-side twin of CompressCompleted, reached through the overload that first records the
// output size.
void BlockCompressor::DecompressCompleted(const FileId& fileId, const Block& block,
                                          const Sizes& sizes)
{
    if (sizes.first != sizes.second)
    {
        totalCompressedBytesRead += sizes.first;
        totalUncompressedBytesRead += sizes.second;
        const Logger& logger = GetLogger();
        if (logger.IsEnabled(LogLevel::Trace))
        {
            logger.Log(LogLevel::Trace, "Decompressed: ", fileId.ToString(), ", ",
                       static_cast<std::uint32_t>(block.index), ", ", sizes.first, ", ",
                       sizes.second);
        }
    }
    --concurrentDecompresses;
}

} // namespace BlockStore
