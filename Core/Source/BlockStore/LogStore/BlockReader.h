#pragma once

#include "Actors/ActorRef.h"
#include "BlockStore/LogStore/GetDataContext.h"
#include "BlockStore/LogStore/Helpers/BlockLayout.h"
#include "Common/BasicTypes/SecureString.h"
#include "ConfigManager/CommonConfigKeyHelper.h"
#include "Crypto/AESCipher.h"
#include "Crypto/IVGenerator.h"
#include "ObjectLayout/BasePointer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace BlockStore {

// Turns the block layouts of a read into reads of the object store: one ranged object read per
// block stored in an object of the filespace, one ranged HTTP read per block of an external file
// (a single-object or an HTTP base pointer). It only schedules: every read of a request is sent
// before any is awaited, straight into the buffer of the block that is handed up, and the log
// store awaits, accounts and rethrows. A store that lends its bytes (the in-memory one) is read
// with no copy at all: the block shows them, read-only, until a writer needs its own. Reads never
// merge, and no limit is placed on their number: concurrency belongs to the object-store scheduler.
//
// Holds no per-request state; runs on the log store actor and never awaits.
class BlockReader
{
public:
    struct Params
    {
        std::string bucketName;
        // An object's key is the prefix, "/" and the id's text, or the text alone.
        std::string keyPrefix;
        // Called with the stored length of every read that is scheduled.
        std::function<void(std::uint64_t)> readSizeCallback;
        // Serves ObjectStore and HttpObjectStore.
        ActorRef objectStore;
        // Decrypts the URLs of single-object pointers; present from filespace version 9 on.
        std::unique_ptr<Config::CommonConfigKeyHelper> commonConfigKeyHelper;
    };

    explicit BlockReader(Params params);

    // Schedules the read of one block and appends its query, target, block and read record to
    // the context; a block without an object and without a base pointer schedules nothing.
    // Sent at the priority of the message the log store is handling. Throws, before anything of
    // that block is sent: UnsupportedLayoutFeatureException "Unknown base pointer type: <n>";
    // InvalidArgumentException for a stored length below the 1024-byte aux area or above the
    // block size (after its read record was appended); CryptoException "Missing crypto key" for
    // an HTTP pointer without a key and "Encrypted data is too short" for one under 12 bytes;
    // InvalidStateException "Common config key is missing!" for a single-object pointer without
    // the common key.
    void ScheduleRead(const BlockLayout& layout, GetDataContext* context);

    // Once every read of the context has answered: each block whose object store lent it the
    // stored bytes in place of a copy (objects are read into a BorrowingBuffer) takes them as a
    // borrowed buffer, letting go of the memory it offered. Throws as BlockBuffer::Borrow (a
    // loan outside a block's sizes), the blocks taken so far kept.
    static void TakeLoans(GetDataContext& context);

    // The URL of an HTTP pointer: its stored bytes are a 12-byte IV and the AES-256-GCM
    // ciphertext of the URL, without a tag (a stored format), so nothing is verified.
    std::string DecryptHttpUrl(const ObjectLayout::HttpPointer& pointer,
                               const SecureString& key) const;

    const std::string& GetBucketName() const { return params.bucketName; }
    const std::string& GetKeyPrefix() const { return params.keyPrefix; }

private:
    void ScheduleObjectRead(const BlockLayout& layout, GetDataContext* context);
    void ScheduleExternalRead(GetDataContext::SourceKind kind, const BlockLayout& layout,
                              const std::string& url, const std::optional<std::string>& checksum,
                              GetDataContext* context);
    std::string DecryptSingleObjectUrl(const ObjectLayout::SingleObjectPointer& pointer) const;
    // The context's options with result pointers into the read's own record.
    static GetObjectOptions MakeOptions(GetDataContext* context);

    Params params;
    IVGenerator ivGenerator;
    AESCipher cipher;
};

} // namespace BlockStore
