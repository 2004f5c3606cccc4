#include "BlockStore/CryptoStore/CryptoStore.h"

#include "Actors/Actor.h"
#include "BlockStore/Common/AuxDataHelper.h"
#include "BlockStore/LogStore/BlockStoreInvalidate.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Tuple/TupleElement.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "Crypto/CryptoException.h"
#include "DevSupport/DebugPointManager.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace BlockStore {
namespace CryptoStoreLocal {

constexpr const char* IvKey = "iv";
constexpr const char* TagKey = "tag";
constexpr const char* InjectBitFlipCondition = "InjectBitFlip";
constexpr std::uint64_t ProgressEvery = 100000;
// The signature that the missing-entry failures report, whatever the compiler prints.
constexpr const char* DecryptSignature =
    "static bool BlockStore::CryptoStore::DecryptBlockInternal(AESCipher *, const SecureString &, "
    "Block *, const DecryptSettings &, char *)";

[[noreturn]] void ThrowMissingEntry(const char* message, int line)
{
    throw ExceptionWrapper<CryptoException>(CryptoException(message), DecryptSignature, __FILE__,
                                            line);
}

// The plain message of an exception, without the throw site.
std::string MessageOf(const std::exception& error)
{
    if (const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error))
    {
        return wrapped->GetWhat();
    }
    return error.what();
}

// Adds the request's file and block range to a wrapped error's report.
void AddRequestArguments(std::exception& error, const FileId& file, std::int64_t first,
                         std::int64_t last)
{
    if (auto* details = dynamic_cast<ExceptionDetails*>(&error))
    {
        details->arguments.push_back(file.ToString());
        details->arguments.push_back(std::to_string(first));
        details->arguments.push_back(std::to_string(last));
    }
}

// Adds the request's file and blocks to an encryption failure and logs it, as the stage's Put
// reports it.
void ReportEncryptFailure(CryptoException& failure, const Logger& log, const PutRequest& request)
{
    const std::int64_t first = request.blocks.empty() ? -1 : request.blocks.front().index;
    const std::int64_t last = request.blocks.empty() ? -1 : request.blocks.back().index;
    AddRequestArguments(failure, request.objectId, first, last);
    if (log.IsEnabled(LogLevel::Error))
    {
        log.Log(LogLevel::Error, "Encrypt failed: ", MessageOf(failure));
    }
}

} // namespace CryptoStoreLocal

// The caller-side encryption: a cipher and the IV source of its own (both keep no state between
// calls), and atomic counters that the stage adds to its own.
class CryptoStore::CallerSide : public CallerSidePut
{
public:
    explicit CallerSide(std::shared_ptr<IVGenerator> ivGenerator)
        : ivGenerator(std::move(ivGenerator))
    {}

    bool TryTransform(PutRequest& request) override;

    AESCipher cipher;
    const std::shared_ptr<IVGenerator> ivGenerator;
    // Set once by the stage's first start, before `open`.
    std::optional<Logger> logger;
    std::atomic<bool> open{false};
    std::atomic<std::uint64_t> totalBytesEncrypted{0};
    std::atomic<std::uint32_t> concurrentEncrypts{0};
};

bool CryptoStore::CallerSide::TryTransform(PutRequest& request)
{
    if (!open.load(std::memory_order_acquire) || !FitsCallerSide(request))
    {
        return false;
    }
    if (request.key.empty())
    {
        return true;
    }
    for (Block& block : request.blocks)
    {
        if (block.buffer.GetSize() == 0)
        {
            continue;
        }
        concurrentEncrypts.fetch_add(1, std::memory_order_relaxed);
        try
        {
            EncryptBlockInternal(&cipher, ivGenerator->Generate(), request.key, &block);
        }
        catch (CryptoException& failure)
        {
            concurrentEncrypts.fetch_sub(1, std::memory_order_relaxed);
            CryptoStoreLocal::ReportEncryptFailure(failure, *logger, request);
            throw;
        }
        catch (...)
        {
            concurrentEncrypts.fetch_sub(1, std::memory_order_relaxed);
            throw;
        }
        totalBytesEncrypted.fetch_add(block.buffer.GetSize(), std::memory_order_relaxed);
        concurrentEncrypts.fetch_sub(1, std::memory_order_relaxed);
    }
    return true;
}

CryptoStore::CryptoStore(ActorRef nextStore, ActorRef dataCache,
                         std::shared_ptr<IVGenerator> ivGenerator)
    : ivGenerator(std::move(ivGenerator))
    , callerSide(std::make_shared<CallerSide>(this->ivGenerator))
    , nextStore(std::move(nextStore))
    , dataCache(std::move(dataCache))
    , tasks(this)
{}

CryptoStore::~CryptoStore() = default;

// ---------------------------------------------------------------------------------------------
// One block.

void CryptoStore::EncryptBlockInternal(AESCipher* cipher, const std::string& iv,
                                       const SecureString& key, Block* block)
{
    const std::size_t size = block->buffer.GetSize();
    Block encrypted(block->index, BlockBuffer(size));
    AuxData entries = block->GetAuxData();
    entries[CryptoStoreLocal::IvKey] = iv;
    entries[CryptoStoreLocal::TagKey] = cipher->Encrypt(block->buffer, &encrypted.buffer, key, iv);

    if (DebugPointManager::IsEnabled())
    {
        // One flip per positive answer, in bit order; asking stops where no flip is possible.
        char* data = encrypted.buffer.GetData();
        for (std::uint64_t c = 0;
             c * 8 < size && IsDebugConditionSet(CryptoStoreLocal::InjectBitFlipCondition); ++c)
        {
            data[c / 8] = static_cast<char>(data[c / 8] ^ (1u << (c % 8)));
        }
    }

    // Written into the new buffer before it replaces the old one, so that a failure leaves the
    // block as it was.
    encrypted.SetAuxData(entries);
    block->buffer = std::move(encrypted.buffer);
}

bool CryptoStore::DecryptBlockInternal(AESCipher* cipher, const SecureString& key, Block* block,
                                       const DecryptSettings& settings, char* into)
{
    // The three entries asked for are read in one walk of the stored area, without a map of
    // every entry: a read decrypts each block of it here. Read through the constant buffer, so
    // that a borrowed block is never copied for it.
    const MemRange area = block->buffer.IsAllocated()
                              ? std::as_const(block->buffer).GetAuxBuffer().GetMemRange()
                              : MemRange();
    const auto [iv, tag, external] = AuxDataHelper::FindViews(
        area, {CryptoStoreLocal::IvKey, CryptoStoreLocal::TagKey, Block::ExternalDataKey});
    const bool hasIv = iv.has_value();
    // An empty tag authenticates nothing: it counts as none.
    const bool hasTag = tag.has_value() && !tag->empty();
    if (hasIv && !hasTag)
    {
        CryptoStoreLocal::ThrowMissingEntry("No tag found in the auxiliary data!", __LINE__);
    }
    if (hasTag && !hasIv)
    {
        CryptoStoreLocal::ThrowMissingEntry("No iv found in the auxiliary data!", __LINE__);
    }
    if (!hasIv && external)
    {
        return false;
    }

    // Encryption under a key always leaves both entries, so a block without them was written by
    // someone who did not hold the key, or stripped by someone who wanted it read as plain data.
    // It goes through the cipher under entries of the right sizes that authenticate nothing:
    // the cipher refuses it exactly as it refuses a changed tag, one failure for callers and
    // logs alike.
    static const std::string noIv(AESCipher::IvSize, '\0');
    static const std::string noTag(AESCipher::TagSize, '\0');
    // Copied out before the block's buffer is replaced, which ends the views.
    const std::string ivText = hasIv ? std::string(*iv) : noIv;
    const std::string tagText = hasIv ? std::string(*tag) : noTag;

    const std::size_t size = block->buffer.GetSize();
    BlockBuffer owned = into == nullptr ? BlockBuffer(size) : BlockBuffer();
    BasicMutableBuffer place(into, size);
    BasicMutableBuffer& output = into == nullptr ? owned : place;
    // The cipher refuses other sizes before it writes anything; no single-bit change can mend
    // them, nor a missing tag, and ignoring the failure returns the stored bytes.
    const bool repairable = hasIv && key.size() == AESCipher::KeySize &&
                            ivText.size() == AESCipher::IvSize &&
                            tagText.size() == AESCipher::TagSize;
    try
    {
        cipher->Decrypt(block->buffer, &output, key, ivText, tagText);
    }
    catch (const CryptoException&)
    {
        const Logger& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Warning))
        {
            log.Log(LogLevel::Warning, "Failed to decrypt block ",
                    static_cast<std::uint32_t>(block->index));
        }
        const bool repaired =
            repairable && settings.bitFlipCorrection &&
            TryResolveBitFlip(cipher, block->buffer, &output, key, ivText, tagText);
        if (!repaired)
        {
            if (!settings.ignoreErrors)
            {
                throw;
            }
            if (!repairable && size > 0)
            {
                std::memcpy(output.GetData(), block->buffer.GetBegin(), size);
            }
        }
        if (log.IsEnabled(LogLevel::Error))
        {
            log.Log(LogLevel::Error, "Decryption failed! The data returned is unreliable!");
        }
    }

    if (into != nullptr)
    {
        block->buffer = BlockBuffer();
        return true;
    }
    // The entries go up as they were stored, the IV and the tag among them: the cipher changes
    // none, so their stored form is copied rather than encoded again. Read through the constant
    // buffer, so that a borrowed block is never copied for it.
    const BasicMutableBuffer& stored = std::as_const(block->buffer).GetAuxBuffer();
    if (stored.GetSize() == BlockBuffer::AuxBufferSize)
    {
        owned.GetAuxBuffer().Copy(stored.GetMemRange(), 0, 0);
        block->buffer = std::move(owned);
        return true;
    }
    Block decrypted(block->index, std::move(owned));
    decrypted.SetAuxData(block->GetAuxData());
    block->buffer = std::move(decrypted.buffer);
    return true;
}

bool CryptoStore::TryResolveBitFlip(AESCipher* cipher, BasicMutableBuffer& data,
                                    BasicMutableBuffer* output, const SecureString& key,
                                    const std::string& iv, const std::string& tag)
{
    const Logger& log = GetDefaultLogger();
    if (log.IsEnabled(LogLevel::Notice))
    {
        log.Log(LogLevel::Notice, "Trying to resolve bitflip");
    }
    const std::size_t size = data.GetSize();
    const std::uint64_t maxAttempts = static_cast<std::uint64_t>(size) * 8;
    char* bytes = data.GetData();
    std::uint64_t attempt = 0;
    bool success = false;
    for (std::size_t i = 0; i < size && !success; ++i)
    {
        for (unsigned j = 0; j < 8 && !success; ++j)
        {
            const char remembered = bytes[i];
            ++attempt;
            if (attempt % CryptoStoreLocal::ProgressEvery == 0 && log.IsEnabled(LogLevel::Warning))
            {
                log.Log(LogLevel::Warning, "Current attempt ", attempt, " of max ", maxAttempts);
            }
            bytes[i] = static_cast<char>(bytes[i] ^ (1u << j));
            try
            {
                cipher->Decrypt(data, output, key, iv, tag);
                success = true;
            }
            catch (const CryptoException&)
            {
                bytes[i] = remembered;
            }
        }
    }
    if (success && log.IsEnabled(LogLevel::Notice))
    {
        log.Log(LogLevel::Notice, "Success after attempt ", attempt, " of max ", maxAttempts);
    }
    if (log.IsEnabled(LogLevel::Notice))
    {
        log.Log(LogLevel::Notice, "Trying to resolve bitflip - success: ", success ? 1 : 0);
    }
    return success;
}

// ---------------------------------------------------------------------------------------------
// The stage interface.

void CryptoStore::Put(PutRequest* request)
{
    PROFILE_FUNCTION();
    EncryptBlocks(request);
    Actor::AwaitCallAtCurrentPriority(nextStore, &BlockStoreBase::Put, request);
}

std::vector<Block> CryptoStore::Get(GetRequest* request)
{
    PROFILE_FUNCTION();
    std::vector<Block> blocks =
        Actor::AwaitCallAtCurrentPriority(nextStore, &BlockStoreBase::Get, request);
    try
    {
        DecryptBlocks(blocks, request);
    }
    catch (CryptoException& error)
    {
        CryptoStoreLocal::AddRequestArguments(error, request->id.fileId, request->blocks.first,
                                              request->blocks.end);
        const Logger& log = GetLogger();
        if (log.IsEnabled(LogLevel::Error))
        {
            log.Log(LogLevel::Error, "Decrypt failed: ", CryptoStoreLocal::MessageOf(error));
        }
        throw;
    }
    return blocks;
}

void CryptoStore::Truncate(TruncateRequest* request)
{
    EncryptBlocks(request);
    Actor::AwaitCallAtCurrentPriority(nextStore, &BlockStoreBase::Truncate, request);
}

void CryptoStore::Delete(const FileId& id)
{
    Actor::AwaitCallAtCurrentPriority(nextStore, &BlockStoreBase::Delete, id);
}

void CryptoStore::FlushAll()
{
    Actor::AwaitCallAtCurrentPriority(nextStore, &BlockStoreBase::FlushAll);
}

void CryptoStore::Flush(const VecINodeIds& ids)
{
    Actor::AwaitCallAtCurrentPriority(nextStore, &BlockStoreBase::Flush, ids);
}

// ---------------------------------------------------------------------------------------------
// Blocks of a request.

void CryptoStore::EncryptBlocks(PutRequest* request)
{
    if (request->key.empty())
    {
        return;
    }
    TaskList taskList;
    // Blocks of the request counted in concurrentEncrypts and not yet accounted.
    std::uint32_t counted = 0;
    std::exception_ptr error;
    try
    {
        DoEncryptBlocks(request->blocks, request->key, taskList, counted);
    }
    catch (...)
    {
        error = std::current_exception();
    }
    if (!error)
    {
        return;
    }
    // No task may still work on a block of the request when the caller sees the failure.
    AwaitTasks(taskList);
    performance.concurrentEncrypts -= counted;
    try
    {
        std::rethrow_exception(error);
    }
    catch (CryptoException& failure)
    {
        CryptoStoreLocal::ReportEncryptFailure(failure, GetLogger(), *request);
        throw;
    }
}

void CryptoStore::DoEncryptBlocks(std::vector<Block>& blocks, const SecureString& key,
                                  TaskList& taskList, std::uint32_t& counted)
{
    for (Block& block : blocks)
    {
        const std::size_t size = block.buffer.GetSize();
        if (size >= destageThreshold && tasks.ShouldLaunch())
        {
            FutureRef<bool> future = CryptoOpAsync(&block, key, CryptoOp::Encrypt);
            ++counted;
            taskList.push_back({std::move(future), &block, size, nullptr});
        }
        else if (size > 0)
        {
            ++performance.concurrentEncrypts;
            ++counted;
            EncryptBlockInternal(&cipher, ivGenerator->Generate(), key, &block);
            performance.totalBytesEncrypted += block.buffer.GetSize();
            --performance.concurrentEncrypts;
            --counted;
        }
    }
    AwaitTasks(taskList);
    for (Task& task : taskList)
    {
        task.future->Get();
        performance.totalBytesEncrypted += task.block->buffer.GetSize();
        --performance.concurrentEncrypts;
        --counted;
    }
}

void CryptoStore::DecryptBlocks(std::vector<Block>& blocks, GetRequest* request)
{
    if (request->key.empty())
    {
        return;
    }
    TaskList taskList;
    std::uint32_t counted = 0;
    std::int64_t currentIndex = -1;
    std::exception_ptr error;
    bool decryptionFailed = false;
    try
    {
        DoDecryptBlocks(blocks, request, currentIndex, taskList, counted);
    }
    catch (const CryptoException&)
    {
        error = std::current_exception();
        decryptionFailed = true;
    }
    catch (...)
    {
        error = std::current_exception();
    }
    if (!error)
    {
        return;
    }
    if (decryptionFailed)
    {
        ++performance.totalDecryptFailures;
        if (dataCache)
        {
            // Not awaited: the read fails now; the cache drops its copy when it gets to it.
            const auto index = static_cast<std::uint32_t>(currentIndex);
            CallMethodAsync(*this, GetCurrentPriority(), dataCache,
                            &BlockStoreInvalidate::Invalidate, request->id.fileId,
                            BlockInterval(index, index + 1), true);
        }
    }
    AwaitTasks(taskList);
    performance.concurrentDecrypts -= counted;
    std::rethrow_exception(error);
}

void CryptoStore::DoDecryptBlocks(std::vector<Block>& blocks, GetRequest* request,
                                  std::int64_t& currentIndex, TaskList& taskList,
                                  std::uint32_t& counted)
{
    const SecureString& key = request->key;
    for (Block& block : blocks)
    {
        const std::size_t size = block.buffer.GetSize();
        // A stored block as large as a block was not shrunk above this stage (a compressed one
        // is always smaller than its data), so its plain bytes are the reader's data: they go
        // straight to where the reader wants them instead of into a buffer copied there later.
        char* const into =
            size == BlockBuffer::GetBlockDataSize() ? request->OutputPlace(block.index) : nullptr;
        if (size >= destageThreshold && tasks.ShouldLaunch())
        {
            FutureRef<bool> future = CryptoOpAsync(&block, key, CryptoOp::Decrypt, into);
            ++counted;
            taskList.push_back({std::move(future), &block, size, into});
        }
        else if (size > 0)
        {
            currentIndex = block.index;
            ++performance.concurrentDecrypts;
            ++counted;
            if (DecryptBlockInternal(&cipher, key, &block, CurrentDecryptSettings(), into))
            {
                Decrypted(request, block, size, into);
            }
            --performance.concurrentDecrypts;
            --counted;
        }
    }
    AwaitTasks(taskList);
    for (Task& task : taskList)
    {
        currentIndex = task.block->index;
        if (task.future->Get())
        {
            Decrypted(request, *task.block, task.size, task.into);
        }
        --performance.concurrentDecrypts;
        --counted;
    }
}

void CryptoStore::Decrypted(GetRequest* request, const Block& block, std::size_t size,
                            const char* into)
{
    performance.totalBytesDecrypted += size;
    if (into != nullptr)
    {
        request->SetOutputSize(static_cast<std::uint32_t>(block.index),
                               static_cast<std::uint32_t>(size));
    }
}

FutureRef<bool> CryptoStore::CryptoOpAsync(Block* block, const SecureString& key,
                                           CryptoOp operation, char* into)
{
    tasks.AcquireUnit();
    std::uint32_t& counter = operation == CryptoOp::Decrypt ? performance.concurrentDecrypts
                                                            : performance.concurrentEncrypts;
    ++counter;
    std::function<bool()> function;
    if (operation == CryptoOp::Decrypt)
    {
        function = [this, key, block, into] {
            return DecryptBlockInternal(&cipher, key, block, CurrentDecryptSettings(), into);
        };
    }
    else
    {
        function = [this, generator = ivGenerator, key, block] {
            EncryptBlockInternal(&cipher, generator->Generate(), key, block);
            return true;
        };
    }
    try
    {
        return tasks.Launch(std::move(function));
    }
    catch (...)
    {
        // Nothing was started: neither the count nor the unit stays taken.
        --counter;
        tasks.ReleaseUnit();
        throw;
    }
}

void CryptoStore::AwaitTasks(const TaskList& taskList)
{
    FutureList futures;
    futures.reserve(taskList.size());
    for (const Task& task : taskList)
    {
        futures.push_back(task.future);
    }
    StageTaskLimiter::AwaitTasks(futures);
}

DecryptSettings CryptoStore::CurrentDecryptSettings() const
{
    DecryptSettings settings;
    settings.bitFlipCorrection = bitFlipCorrection.load(std::memory_order_relaxed);
    settings.ignoreErrors = ignoreErrors.load(std::memory_order_relaxed);
    return settings;
}

// ---------------------------------------------------------------------------------------------
// Control, settings and lifecycle.

CryptoPerformance CryptoStore::GetPerformance() const
{
    CryptoPerformance total = performance;
    total.totalBytesEncrypted += callerSide->totalBytesEncrypted.load(std::memory_order_relaxed);
    total.concurrentEncrypts += callerSide->concurrentEncrypts.load(std::memory_order_relaxed);
    return total;
}

CallerSideStage CryptoStore::GetCallerSideStage()
{
    return CallerSideStage{callerSide, nextStore};
}

void CryptoStore::Reconfigure(const Config::SettingList& settings)
{
    for (const Config::Setting& setting : settings)
    {
        ApplySetting(setting);
    }
}

Config::EffectiveConfigMap CryptoStore::GetEffectiveConfig() const
{
    Config::EffectiveConfigMap map;
    Config::AddSetting(map, SettingsSection, "Concurrency",
                       TupleElement::FromUInt32(tasks.GetConcurrency()), std::string("auto"));
    return map;
}

Config::ConfigApplyStatusList CryptoStore::GetConfigStatus() const
{
    return {};
}

void CryptoStore::ApplySetting(const Config::Setting& setting)
{
    if (setting.name == "Concurrency")
    {
        SetConcurrency(setting.AsUint32());
    }
    else if (setting.name == "DestageThreshold")
    {
        SetDestageThreshold(setting.AsUint32());
    }
    else if (setting.name == "BitFlipCorrection")
    {
        SetBitFlipCorrection(setting.AsBool());
    }
    else if (setting.name == "IgnoreDecryprionErrors")
    {
        SetIgnoreDecryptionErrors(setting.AsBool());
    }
}

void CryptoStore::SetConcurrency(std::uint32_t value)
{
    const std::uint32_t applied = tasks.SetConcurrency(value);
    const Logger& log = GetLogger();
    if (applied != 0 && log.IsEnabled(LogLevel::Notice))
    {
        log.Log(LogLevel::Notice, "Concurrency set to ", applied);
    }
}

void CryptoStore::SetDestageThreshold(std::uint32_t value)
{
    if (value == destageThreshold)
    {
        return;
    }
    destageThreshold = value;
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Notice))
    {
        log.Log(LogLevel::Notice, "Destage threshold set to ", value);
    }
}

void CryptoStore::SetBitFlipCorrection(bool value)
{
    if (value == bitFlipCorrection.load(std::memory_order_relaxed))
    {
        return;
    }
    bitFlipCorrection.store(value, std::memory_order_relaxed);
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Warning))
    {
        log.Log(LogLevel::Warning,
                value ? "Zelto client configured to try to correct single bit flip errors!"
                      : "Zelto client configured to not try to correct single bit flip errors "
                        "(default behavior)!");
    }
}

void CryptoStore::SetIgnoreDecryptionErrors(bool value)
{
    if (value == ignoreErrors.load(std::memory_order_relaxed))
    {
        return;
    }
    ignoreErrors.store(value, std::memory_order_relaxed);
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Warning))
    {
        log.Log(LogLevel::Warning,
                value ? "Zelto client configured to ignore errors!"
                      : "Zelto client configured to fail in case of decryption errors (default "
                        "behavior)!");
    }
}

void CryptoStore::OnStart()
{
    const ActorRef configManager = FindActor("ClientConfigManager");
    const Config::SettingList settings =
        AwaitCall(GetCurrentPriority(), configManager, &ConfigManagerBase::RegisterActor,
                  std::string(ActorName));
    Reconfigure(settings);
    if (!callerSide->logger)
    {
        callerSide->logger.emplace(GetLogger());
    }
    callerSide->open.store(true, std::memory_order_release);
}

void CryptoStore::StopChildren()
{
    // Callers that looked before this go on below as a Put served just before the stop would.
    callerSide->open.store(false, std::memory_order_release);
    tasks.Stop();
    CallableActor::StopChildren();
}

} // namespace BlockStore
