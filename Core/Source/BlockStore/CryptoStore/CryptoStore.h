#pragma once

#include "Actors/ActorRef.h"
#include "Actors/CallableActor.h"
#include "Actors/PromiseMessage.h"
#include "BlockStore/Common/Block.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "BlockStore/Common/CallerSidePut.h"
#include "BlockStore/Common/StageTaskLimiter.h"
#include "BlockStore/CryptoStore/CryptoPerformance.h"
#include "BlockStore/CryptoStore/CryptoStoreControl.h"
#include "BlockStore/CryptoStore/DecryptSettings.h"
#include "Common/BasicTypes/SecureString.h"
#include "ConfigManager/Configurable.h"
#include "Crypto/AESCipher.h"
#include "Crypto/IVGenerator.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace BlockStore {

// The encryption stage of the block-store chain, the actor "CryptoStore" between the compression
// stage and the local block cache. Every request carries its file's data key: blocks of a request
// with a key are encrypted with AES-256-GCM on the way down and decrypted on the way up; a
// request without one passes unchanged both ways. Each encrypted block records its 12-byte IV and
// 16-byte tag in its aux entries "iv" and "tag" (every other entry is kept); the ciphertext has
// the plain data's length. Under a key, a block carrying neither fails as a changed tag does,
// unless the log store marked it as data of an external file (Block::ExternalDataKey), which
// comes back as it is: whoever can write the bucket must not be able to replace a file's content
// with plain data.
//
// Blocks of at least "DestageThreshold" bytes are transformed as tasks on the worker pool, at
// most "Concurrency" at a time; smaller ones inline on the actor while the request's tasks run.
// A process that may run on one core only transforms every block inline (StageTaskLimiter).
// A block that fails to decrypt fails the Get (unless repaired or ignored, see
// DecryptBlockInternal) and is invalidated in "DataCache", so that a later read fetches it from
// the object store again.
//
// Settings of section "CryptoStore" (Config::GetCryptoStoreSettings) arrive at the start, from
// "ClientConfigManager", and later through Config::Configurable.
//
// While it runs, the stage offers its callers the encryption of small requests on their own
// threads (CallerSideStageSource): the same blocks, entries, counters and failures as its Put,
// whatever the destage threshold, since a small request gains nothing from a worker.
class CryptoStore : public CallableActor<BlockStoreBase, CryptoStoreControl, Config::Configurable,
                                         CallerSideStageSource>
{
public:
    static constexpr const char* ActorName = "CryptoStore";
    static constexpr const char* SettingsSection = "CryptoStore";

    // The operation of one task.
    enum class CryptoOp : std::uint8_t
    {
        Encrypt = 0,
        Decrypt = 1,
    };

    // `nextStore`: the block store below; `dataCache`: the "DataCache" actor, told to drop
    // blocks that fail to decrypt (may be empty); `ivGenerator`: the source of the IVs.
    CryptoStore(ActorRef nextStore, ActorRef dataCache, std::shared_ptr<IVGenerator> ivGenerator);
    ~CryptoStore() override;

    // BlockStoreBase. Put and Truncate encrypt the request's blocks in place, then pass the
    // request down; an encryption failure fails the call and passes nothing down (blocks already
    // encrypted stay so). Get passes the request down, then decrypts the returned blocks. The
    // others pass through. A failure below reaches the caller unchanged.
    void Put(PutRequest* request) override;
    std::vector<Block> Get(GetRequest* request) override;
    void Truncate(TruncateRequest* request) override;
    void Delete(const FileId& id) override;
    void FlushAll() override;
    void Flush(const VecINodeIds& ids) override;

    // CryptoStoreControl.
    CryptoPerformance GetPerformance() const override;

    // Config::Configurable: applies the settings of the list in order (other names are
    // ignored); reports the effective "CryptoStore.Concurrency" with the note "auto"; reports no
    // apply status.
    void Reconfigure(const Config::SettingList& settings) override;
    Config::EffectiveConfigMap GetEffectiveConfig() const override;
    Config::ConfigApplyStatusList GetConfigStatus() const override;

    // CallerSideStageSource: the caller-side encryption and the store below.
    CallerSideStage GetCallerSideStage() override;

    // Encrypts one block in place under the key and the 12-byte IV: its data is replaced by a new
    // buffer with the ciphertext, "iv" and "tag" are set (replacing older values), every other
    // entry is kept. With debug points enabled, the condition "InjectBitFlip" flips ciphertext
    // bits, one per positive answer, in bit order from the start, while bits remain. Throws
    // what AESCipher::Encrypt throws and leaves the block as it was.
    static void EncryptBlockInternal(AESCipher* cipher, const std::string& iv,
                                     const SecureString& key, Block* block);

    // Decrypts one block in place under a key. False, and the block unchanged, when it carries
    // neither "iv" nor "tag" (an empty "tag" counts as none) and is marked as external data;
    // true when its data is now the plain data (or, after an ignored failure, unauthenticated
    // output). Throws CryptoException "No tag found in the auxiliary data!" or "No iv found in
    // the auxiliary data!" for a block carrying only one, whatever the settings. An unmarked
    // block carrying neither fails exactly as a wrong tag does (the cipher's own failure); an
    // "iv" that is not 12 bytes or a "tag" that is not 16 bytes fails like one. A failed
    // decryption is repaired when `bitFlipCorrection` is set and exactly one ciphertext bit is
    // wrong, else ignored when `ignoreErrors` is set (the block then holds the last attempt's
    // output, or its stored bytes when the entries were missing or of wrong sizes), else
    // rethrown with the block unchanged.
    // With `into` (room for the block's stored size), the plain data goes there instead and the
    // block comes back with an unallocated buffer; a failure that is rethrown leaves the block
    // unchanged and `into` undefined.
    static bool DecryptBlockInternal(AESCipher* cipher, const SecureString& key, Block* block,
                                     const DecryptSettings& settings, char* into = nullptr);

    // Tries every single-bit change of `data` in order (bit j of byte i is attempt 8i + j + 1)
    // until the block decrypts into `output` with the tag; the successful flip stays in `data`,
    // every failed one is undone. Returns whether one was found.
    static bool TryResolveBitFlip(AESCipher* cipher, BasicMutableBuffer& data,
                                  BasicMutableBuffer* output, const SecureString& key,
                                  const std::string& iv, const std::string& tag);

protected:
    // Registers with "ClientConfigManager" and applies the settings it returns.
    void OnStart() override;
    // Waits until no task is in flight (and a running apply has ended), then stops.
    void StopChildren() override;

private:
    // A task started for a block of the request: its future and the block it works on.
    struct Task
    {
        FutureRef<bool> future;
        Block* block;
        // The block's stored size, counted once it decrypted (its buffer may be gone then).
        std::size_t size;
        // Where its plain bytes go in the reader's output; null: into its buffer.
        char* into;
    };
    using TaskList = std::vector<Task>;

    void ApplySetting(const Config::Setting& setting);
    void SetConcurrency(std::uint32_t value);
    void SetDestageThreshold(std::uint32_t value);
    void SetBitFlipCorrection(bool value);
    void SetIgnoreDecryptionErrors(bool value);

    void EncryptBlocks(PutRequest* request);
    // `counted`: the blocks counted in concurrentEncrypts and not yet accounted.
    void DoEncryptBlocks(std::vector<Block>& blocks, const SecureString& key, TaskList& taskList,
                         std::uint32_t& counted);
    void DecryptBlocks(std::vector<Block>& blocks, GetRequest* request);
    void DoDecryptBlocks(std::vector<Block>& blocks, GetRequest* request,
                         std::int64_t& currentIndex, TaskList& taskList, std::uint32_t& counted);
    // Counts a block that decrypted and, when its bytes went to `into`, records them in the
    // request's output.
    void Decrypted(GetRequest* request, const Block& block, std::size_t size, const char* into);
    FutureRef<bool> CryptoOpAsync(Block* block, const SecureString& key, CryptoOp operation,
                                  char* into = nullptr);
    static void AwaitTasks(const TaskList& taskList);
    DecryptSettings CurrentDecryptSettings() const;

    class CallerSide;

    CryptoPerformance performance;
    std::shared_ptr<IVGenerator> ivGenerator;
    // May outlive the stage.
    std::shared_ptr<CallerSide> callerSide;
    ActorRef nextStore;
    ActorRef dataCache;
    AESCipher cipher;
    // The task semaphore, `concurrency` and the tasks in flight.
    StageTaskLimiter tasks;
    std::uint32_t destageThreshold = 0;
    // Written on the actor, read by tasks on workers when they run.
    std::atomic<bool> bitFlipCorrection{false};
    std::atomic<bool> ignoreErrors{false};
};

} // namespace BlockStore
