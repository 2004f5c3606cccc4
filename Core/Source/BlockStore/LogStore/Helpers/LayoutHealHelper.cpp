/*
 * Brings an object stored in layout version 2 up to version 3 when a descriptor read could not
 * parse it. Heal is the entry, called by LayoutReadHelper::LoadDescriptor after a serialization
 * error: it tries the descriptor cache, then runs the upgrader's collection and, if that applies,
 * the upgrader's heal. The V2 functions below fill those two steps, handing descriptors and block
 * data from one to the other in a HealingData. Validation has to come before the upload, which
 * overwrites the stored object. The descriptor cache in the context is the state shared with other
 * reads, and both steps can fill it.
 */
#include "BlockStore/LogStore/Helpers/LayoutHealHelper.h"

#include "BlockStore/LogStore/Helpers/BrokenLayoutException.h"
#include "BlockStore/LogStore/Helpers/DescriptorCache.h"
#include "BlockStore/LogStore/Helpers/LayoutCommonHelper.h"
#include "BlockStore/LogStore/Helpers/LayoutReadHelper.h"
#include "BlockStore/LogStore/Helpers/LayoutWriteHelper.h"
#include "BlockStore/LogStore/LayoutManagerContext.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "ObjectLayout/ObjectHeader.h"
#include "ObjectLayout/SerializationContext.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <utility>

namespace BlockStore {

namespace LayoutHealHelperLocal {

// An empty descriptor counts as a miss, so a successful result holds one the caller can use. A
// miss carries no message, because Heal simply goes on to its next step.
HealResult FromCache(const ObjectLayout::Pointer& pointer, Layout::ManagerContext* context)
{
    HealResult result;
    result.descriptor = LookUpDescriptor(
        *context->descriptorCache, ObjectLayout::DescriptorId{pointer.physId, pointer.descr.index});
    result.success = !result.descriptor.IsEmpty();
    return result;
}

// Sets only the message: it relies on a default HealResult being unsuccessful.
HealResult Failure(std::string message)
{
    HealResult result;
    result.message = std::move(message);
    return result;
}

// The message and, for a wrapped error, its arguments, on one line.
std::string ErrorText(const std::exception& error)
{
    // The pointer form of the cast yields null for a plain std::exception instead of throwing,
    // which selects what() below.
    const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
    std::string text = wrapped != nullptr ? wrapped->GetBriefReport() : error.what();
    // Trailing newlines go first, or the replacement below would leave them as trailing spaces:
    // "a\nb\n\n" becomes "a b".
    while (!text.empty() && text.back() == '\n')
    {
        text.pop_back();
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Block records start at the data offset: a pointer of the object's own below it would have the
// heal copy descriptor bytes as block data.
void ValidateBlockPointersOffset(
    const ObjectLayout::Pointer& pointer,
    const ObjectLayout::ObjectSerializer::LayoutDescriptors& descriptors, std::uint32_t dataOffset,
    const Layout::ManagerContext* context)
{
    for (const ObjectLayout::Descriptor& descriptor : descriptors)
    {
        for (const ObjectLayout::Pointer& block : descriptor.GetPointers())
        {
            // Pointers into other physical objects are skipped, since this object's data offset
            // says nothing about them. With a data offset of 4096, an own block at 4000 throws and
            // one at 4096 passes.
            if (block.IsData() && block.physId == pointer.physId && block.data.offset < dataOffset)
            {
                THROW_EXCEPTION(BrokenLayoutException("Block pointer offset is invalid"),
                                "opId=", context->operationId, "physId=", pointer.physId,
                                "offset=", block.data.offset, "dataBlocksOffset=", dataOffset);
            }
        }
    }
}

// Must run before ValidateDescriptorNotEmpty, which indexes the vector unchecked. Indexes count
// from zero, so index 3 of 3 descriptors already throws.
void ValidateDescriptorBounds(const ObjectLayout::Pointer& pointer,
                              const ObjectLayout::ObjectSerializer::LayoutDescriptors& descriptors,
                              const Layout::ManagerContext* context)
{
    if (pointer.descr.index >= descriptors.size())
    {
        THROW_EXCEPTION(BrokenLayoutException("Descriptor index out of bounds"),
                        "opId=", context->operationId, "physId=", pointer.physId,
                        "index=", pointer.descr.index, "size=", descriptors.size());
    }
}

void ValidateDescriptorNotEmpty(
    const ObjectLayout::Pointer& pointer,
    const ObjectLayout::ObjectSerializer::LayoutDescriptors& descriptors,
    const Layout::ManagerContext* context)
{
    if (descriptors[pointer.descr.index].IsEmpty())
    {
        THROW_EXCEPTION(BrokenLayoutException("Healed descriptor is empty"),
                        "opId=", context->operationId, "physId=", pointer.physId,
                        "index=", pointer.descr.index);
    }
}

// Checks all the object's descriptors, not just the requested one, because the heal rewrites and
// caches them all.
void ValidatePhysicalObjectConsistency(
    const ObjectLayout::Pointer& pointer,
    const ObjectLayout::ObjectSerializer::LayoutDescriptors& descriptors,
    const Layout::ManagerContext* context)
{
    const int checkResult = LayoutCommonHelper::CheckObjectConsistency(pointer.physId, descriptors);
    if (checkResult != 0)
    {
        THROW_EXCEPTION(BrokenLayoutException("Physical object consistency check failed"),
                        "opId=", context->operationId, "physId=", pointer.physId,
                        "index=", pointer.descr.index, "checkResult=", checkResult);
    }
}

} // namespace LayoutHealHelperLocal

using namespace LayoutHealHelperLocal;

HealResult LayoutHealHelper::Heal(const ObjectLayout::Pointer& pointer,
                                  const LayoutUpgrader& upgrader, Layout::ManagerContext* context,
                                  ObjectStoreRetryStrategy retryStrategy)
{
    if (HealResult cached = FromCache(pointer, context); cached.success)
    {
        return cached;
    }
    HealingData data = upgrader.collectHealingData(pointer, context, retryStrategy);
    if (data.applicable)
    {
        // The collected data is moved into the heal and must not be used after this call.
        HealResult result = upgrader.heal(pointer, context, std::move(data), retryStrategy);
        if (!result.success)
        {
            result.message = "Healing strategy failed: " + result.message;
        }
        return result;
    }
    // The collection caches the descriptors of an object that is already in the current format.
    if (HealResult cached = FromCache(pointer, context); cached.success)
    {
        return cached;
    }
    // Also reached when a version-3 object was cached but the pointer's index is not in it: index
    // 5 of 3 descriptors still misses above. The collection's own reason for refusing is not
    // passed on.
    return Failure("Healing strategy not applicable");
}

HealingData LayoutHealHelper::CollectV2HealingData(const ObjectLayout::Pointer& pointer,
                                                   Layout::ManagerContext* context,
                                                   ObjectStoreRetryStrategy retryStrategy)
{
    // As for any descriptor read: a header size from stored data beyond any valid object names
    // nothing worth allocating for.
    if (pointer.descr.headerSize > ObjectLayout::ObjectSerializer::MaxHeaderSize)
    {
        // A default HealingData is what Heal takes as not applicable; the early exits below use it
        // the same way.
        return HealingData();
    }
    try
    {
        MutableBuffer prefix(pointer.descr.headerSize);
        const MemRange read =
            LayoutReadHelper::ReadObjectPrefix(pointer.physId, prefix, context, retryStrategy);
        if (read.IsEmpty())
        {
            return HealingData();
        }
        const ObjectLayout::ObjectHeader header = LayoutReadHelper::DeserializeObjectHeader(read);
        // The object may be in the current format by now, as a heal replaces it under the same key
        // and can finish between the caller's failed read and this one.
        if (header.version == 3)
        {
            LayoutReadHelper::CacheDescriptors(
                pointer.physId,
                LayoutReadHelper::DeserializeDescriptors(ObjectLayout::SerializationContext(), read,
                                                         header),
                context);
            return HealingData();
        }
        if (header.version != 2)
        {
            return HealingData();
        }
        HealingData healing;
        healing.descriptors = LayoutReadHelper::DeserializeDescriptors(
            ObjectLayout::SerializationContext(FilespaceVersion::V7), read, header);
        const std::uint64_t length = LayoutCommonHelper::GetDataAreaLength(
            pointer.physId, healing.descriptors, header.dataOffset);
        // An object without block data needs no second read and is still healed, from its
        // descriptors alone.
        if (length != 0)
        {
            // Runs before the buffer is sized and the area fetched. Its exception ends in the
            // general handler below, so the object becomes not applicable.
            ValidateBlockPointersOffset(pointer, healing.descriptors, header.dataOffset, context);
            healing.data.SetBufferSize(length);
            GetObjectOptions options;
            options.retry = retryStrategy;
            // Reads from the data offset on, leaving out the header area: offset 4096 with length
            // 8192 covers bytes 4096 to 12287.
            const MemRange area = context->objectStoreAccessor->GetObject(
                context->bucketName, context->MakeObjectKey(pointer.physId), &healing.data,
                header.dataOffset, options);
            // A short object would be rewritten with a tail of zeros where its pointers expect
            // block records.
            if (area.GetSize() != length)
            {
                return HealingData();
            }
        }
        // Set only once everything is collected, so no earlier exit can pass on partial data as
        // applicable.
        healing.applicable = true;
        return healing;
    }
    catch (const ObjectStoreInaccessibleException&)
    {
        // Not applicable would read as a broken layout, which callers give up; a store out of
        // reach is retried.
        throw;
    }
    catch (const std::exception&)
    {
        // Parse errors end here. The handler for an inaccessible store has to stay ahead of this
        // one, which would otherwise swallow that exception.
        return HealingData();
    }
}

HealResult LayoutHealHelper::HealV2ToV3(const ObjectLayout::Pointer& pointer,
                                        Layout::ManagerContext* context, HealingData data,
                                        ObjectStoreRetryStrategy)
{
    try
    {
        // Descriptors that fail here are neither uploaded nor cached, so the stored object stays
        // as it was.
        HealResult result = ValidateHealedDescriptor(pointer, data.descriptors, context);
        if (!result.success)
        {
            return result;
        }
        const Logger& logger = context->GetLogger();
        // The outcome decides only whether a warning is logged. After a failed upload, a load that
        // no longer finds the descriptors cached meets the old format again.
        if (!WriteHealedObject(pointer.physId, data.descriptors, data.data, context))
        {
            logger.Log(LogLevel::Warning, "[", context->operationId,
                       "] Healing cloud write failed, physId=", pointer.physId);
        }
        // Caching the whole set lets reads of the object's other descriptors skip the heal too.
        LayoutReadHelper::CacheDescriptors(pointer.physId, data.descriptors, context);
        logger.Log(LogLevel::Debug, "[", context->operationId,
                   "] Descriptor healed V2->V3, physId=", pointer.physId);
        return result;
    }
    catch (const std::exception& error)
    {
        // Validation and upload turn their own exceptions into return values, so what arrives here
        // comes from the steps around them, such as caching.
        return Failure("Healing upload failed: " + ErrorText(error));
    }
}

HealResult LayoutHealHelper::ValidateHealedDescriptor(
    const ObjectLayout::Pointer& pointer,
    const ObjectLayout::ObjectSerializer::LayoutDescriptors& descriptors,
    Layout::ManagerContext* context)
{
    // Tested apart from the bounds check, which would also reject an empty vector but report it as
    // an index out of bounds.
    if (descriptors.empty())
    {
        return Failure("Descriptors are empty");
    }
    try
    {
        // The order matters: the emptiness check indexes the vector and depends on the bounds
        // check having passed.
        ValidateDescriptorBounds(pointer, descriptors, context);
        ValidateDescriptorNotEmpty(pointer, descriptors, context);
        ValidatePhysicalObjectConsistency(pointer, descriptors, context);
    }
    catch (const std::exception& error)
    {
        return Failure(ErrorText(error));
    }
    HealResult result;
    result.success = true;
    result.descriptor = descriptors[pointer.descr.index];
    return result;
}

bool LayoutHealHelper::WriteHealedObject(
    const boost::uuids::uuid& physId,
    const ObjectLayout::ObjectSerializer::LayoutDescriptors& descriptors, const MutableBuffer& data,
    Layout::ManagerContext* context)
{
    try
    {
        // The size must come from the same descriptors and data that are serialized next, as the
        // buffer is allocated once to fit them.
        MutableBuffer object(LayoutWriteHelper::GetObjectSize(descriptors, data.GetMemRange()));
        LayoutWriteHelper::SerializeObject(descriptors, data.GetMemRange(), object);
        LayoutWriteHelper::UploadObject(physId, object.GetMemRange(), context,
                                        ObjectStoreRetryStrategy::None);
        return true;
    }
    catch (const std::exception& error)
    {
        // The cause is logged here because the caller receives only false; its own warning does
        // not include the error text.
        context->GetLogger().Log(LogLevel::Warning, "[", context->operationId,
                                 "] Object cloud write failed, physId=", physId,
                                 ", error=", ErrorText(error));
        return false;
    }
}

} // namespace BlockStore
