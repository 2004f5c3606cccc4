/*
 * Maps each block layout to at most one asynchronous call on the object-store actor, chosen by the
 * block's object id or, without one, by the file's base pointer. A scheduled read adds one entry
 * at the same index to every vector of the GetDataContext, which owns the memory the call writes
 * into. The caller schedules all blocks, awaits the queries and only then runs TakeLoans.
 * Scheduling must happen on an actor, because the queries are sent from CurrentActor().
 */
#include "BlockStore/LogStore/BlockReader.h"

#include "Actors/Actor.h"
#include "Actors/ActorHost.h"
#include "Actors/ResumableActor.h"
#include "BlockStore/Common/BlockBuffer.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Crypto/CryptoException.h"
#include "Crypto/EncryptedData.h"
#include "Metadata/KvHelpers/LayoutKvHelperBase.h"
#include "ObjectLayout/UnsupportedLayoutFeatureException.h"
#include "ObjectStore/Common/BorrowingBuffer.h"
#include "ObjectStore/Common/HttpObjectStore.h"
#include "ObjectStore/Common/ObjectStore.h"

#include <boost/uuid/uuid_io.hpp>

#include <string>
#include <utility>

namespace BlockStore {

BlockReader::BlockReader(Params params)
    : params(std::move(params))
{}

// Must follow the push of this read's record, since it points into the last one. The pointers
// survive later pushes only because the context reserved one record per block layout; a push
// beyond that could move the records under reads still in flight.
GetObjectOptions BlockReader::MakeOptions(GetDataContext* context)
{
    // A copy, so that the options shared by the whole request never point into the record of a
    // single read.
    GetObjectOptions options = *context->readOptions;
    GetDataContext::ReadRecord& record = context->readRecords.back();
    options.servedByCache = &record.servedByCache;
    options.cacheHit = &record.cacheHit;
    options.contentSize = &record.contentSize;
    return options;
}

void BlockReader::ScheduleRead(const BlockLayout& layout, GetDataContext* context)
{
    // A block's own object takes precedence: in a file with a base pointer, only blocks without an
    // object are read from the external source.
    if (!layout.physId.is_nil())
    {
        ScheduleObjectRead(layout, context);
        return;
    }
    const ObjectLayout::BasePointer& base = context->layout->basePointer;
    // The cases are positions in the variant, so reordering the alternatives of BasePointer means
    // changing them too.
    switch (base.index())
    {
    // Nothing is appended here, so an index into the context need not match one into the layouts:
    // if the second of blocks 4, 5 and 6 has no object, entry 1 belongs to block 6.
    case 0:
        return;
    case 1:
    {
        const auto& pointer = std::get<ObjectLayout::SingleObjectPointer>(base);
        // The URL is decrypted while the arguments are evaluated, so a missing or unusable key
        // throws before the context has changed.
        ScheduleExternalRead(GetDataContext::SourceKind::SingleObjectFile, layout,
                             DecryptSingleObjectUrl(pointer), pointer.checksum, context);
        return;
    }
    case 2:
    {
        const auto& pointer = std::get<ObjectLayout::HttpPointer>(base);
        if (context->cryptoKey == nullptr)
        {
            THROW_EXCEPTION(CryptoException("Missing crypto key"));
        }
        ScheduleExternalRead(GetDataContext::SourceKind::HttpFile, layout,
                             DecryptHttpUrl(pointer, *context->cryptoKey), std::nullopt, context);
        return;
    }
    default:
        THROW_EXCEPTION(UnsupportedLayoutFeatureException("Unknown base pointer type: " +
                                                          std::to_string(base.index())));
    }
}

void BlockReader::ScheduleObjectRead(const BlockLayout& layout, GetDataContext* context)
{
    context->readRecords.push_back({GetDataContext::SourceKind::Object, false, false});
    // The stored image of a block is its aux area followed by its data: it lands in the raw
    // buffer unchanged.
    std::shared_ptr<Block> block =
        Block::CreateShared(static_cast<std::int32_t>(layout.block), layout.size);
    auto target = std::make_shared<BorrowingBuffer>(block->buffer.GetRawBuffer());
    std::string key = MakeObjectName(layout.physId, params.keyPrefix);
    ResumableActor& actor = *CurrentActor();
    // The call gets only a raw pointer to the target; the shared pointers stored in the context
    // below keep target and block alive until the answer.
    FutureRef<MemRange> query =
        CallMethodAsync(actor, actor.GetCurrentPriority(), params.objectStore,
                        &ObjectStore::GetObject, params.bucketName, key, target.get(),
                        static_cast<std::uint64_t>(layout.offset), MakeOptions(context));
    // With one read per layout these pushes stay within the reserved capacity, so no failed
    // allocation can release the target after the query has gone out.
    context->targets.push_back(std::move(target));
    context->blocks.push_back(std::move(block));
    context->queries.push_back(std::move(query));
    context->expectedLengths.push_back(layout.size);
    // The call holds its own copy of the key.
    context->sources.push_back(std::move(key));
    if (params.readSizeCallback)
    {
        params.readSizeCallback(layout.size);
    }
}

void BlockReader::TakeLoans(GetDataContext& context)
{
    for (std::size_t i = 0; i < context.targets.size(); ++i)
    {
        // External reads use a plain buffer and give null here; an object read whose bytes were
        // copied has no loan. Both blocks already hold their data and stay as they are.
        auto* borrower = dynamic_cast<BorrowingBuffer*>(context.targets[i].get());
        if (borrower == nullptr || !borrower->HasLoan())
        {
            continue;
        }
        const MemRange loan = borrower->GetLoan();
        // Replaces the memory the target was built over, so nothing may write through that target
        // afterwards.
        context.blocks[i]->buffer = BlockBuffer::Borrow(borrower->TakeLender(), loan);
    }
}

// Here `layout.size` counts data bytes only. A size of 4096 gives 4096 bytes of data, while an
// object read of 4096 stored bytes includes the 1024-byte aux area and leaves 3072.
void BlockReader::ScheduleExternalRead(GetDataContext::SourceKind kind, const BlockLayout& layout,
                                       const std::string& url,
                                       const std::optional<std::string>& checksum,
                                       GetDataContext* context)
{
    context->readRecords.push_back({kind, false, false});
    // External data carries no aux area: the read fills the data area of a block whose aux
    // area is zero.
    std::shared_ptr<Block> block = Block::CreateSharedForData(
        static_cast<std::int32_t>(layout.block), static_cast<std::size_t>(layout.size));
    auto target = std::make_shared<BasicMutableBuffer>(block->buffer.GetDataBuffer());
    ResumableActor& actor = *CurrentActor();
    FutureRef<MemRange> query = CallMethodAsync(
        actor, actor.GetCurrentPriority(), params.objectStore, &HttpObjectStore::GetObject, url,
        checksum, target.get(), static_cast<std::uint64_t>(layout.offset), MakeOptions(context));
    context->targets.push_back(std::move(target));
    context->blocks.push_back(std::move(block));
    context->queries.push_back(std::move(query));
    context->expectedLengths.push_back(layout.size);
    // Not the URL: a link may carry credentials.
    context->sources.push_back("external block " + std::to_string(layout.block));
    if (params.readSizeCallback)
    {
        params.readSizeCallback(layout.size);
    }
}

std::string
BlockReader::DecryptSingleObjectUrl(const ObjectLayout::SingleObjectPointer& pointer) const
{
    if (!params.commonConfigKeyHelper)
    {
        // Filespaces before version 9 hold no single-object pointers; one that does is read as
        // the helper would read it without a key.
        THROW_EXCEPTION(InvalidStateException("Common config key is missing!"));
    }
    // Stored without a tag and, under an empty common key, in clear: the helper handles both.
    return params.commonConfigKeyHelper->Decrypt(pointer.encryptedUrl, pointer.iv);
}

std::string BlockReader::DecryptHttpUrl(const ObjectLayout::HttpPointer& pointer,
                                        const SecureString& key) const
{
    // ScheduleRead has already refused a null key; this refuses an empty one, also for direct
    // callers of this public method.
    if (key.empty())
    {
        THROW_EXCEPTION(CryptoException("Missing crypto key"));
    }
    // The text is as long as the ciphertext: 60 stored bytes are 12 of IV and 48 of URL. Exactly
    // 12 bytes give an empty URL, and the cipher is not called.
    const EncryptedData encrypted = EncryptedData::FromString(pointer.encryptedUrl);
    std::string url(encrypted.ciphertext.GetSize(), '\0');
    if (!url.empty())
    {
        BasicMutableBuffer output(url.data(), url.size());
        // The stored format keeps no tag.
        cipher.DecryptTagless(encrypted.ciphertext, &output, key, encrypted.iv);
    }
    return url;
}

} // namespace BlockStore
