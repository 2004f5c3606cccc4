/*
 * Answers what an entry's backward record holds, without decrypting anything. The short read
 * passes null for the outputs it does not offer, so both go through one parser. The full read
 * takes the parent id and name IV from the record's key, and the type, name and keys from its
 * value by way of the backward helper.
 */
#include "Metadata/RawFileSystemManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/NameIv.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"

#include <optional>
#include <utility>

bool RawFileSystemManager::ReadBwdRecord(const FileId& id, FileId* parentId, std::string* nameIv,
                                         MutableBuffer* encryptedName,
                                         MutableBuffer* encryptedFwdKey)
{
    return ReadBwdRecordFull(id, parentId, nullptr, nameIv, encryptedName, encryptedFwdKey, nullptr,
                             nullptr);
}

bool RawFileSystemManager::ReadBwdRecordFull(const FileId& id, FileId* parentId,
                                             FsEntry::Type* type, std::string* nameIv,
                                             MutableBuffer* encryptedName,
                                             MutableBuffer* encryptedFwdKey,
                                             MutableBuffer* encryptedBwdKey,
                                             MutableBuffer* encryptedParentBwdKey)
{
    // One record, read in place: the chain walk makes one of these reads per level.
    return GetStore().VisitFirst(
        NodeKvHelper::BwdBase::MakeBwdRange(id),
        [&](const ConstTuple& key, const ConstTuple& value) {
            if (parentId != nullptr)
            {
                *parentId = NodeKvHelper::BwdBase::GetParentId(key);
            }
            // The IV bytes come from element 4 of the backward key, so asking for the IV alone
            // needs nothing from the value.
            if (nameIv != nullptr)
            {
                *nameIv = MakeNameIv(KvHelperSupport::Payload(key.Get(4)));
            }
            // The parser writes the type as a raw byte; a local receives it and is cast to the
            // enum below.
            std::uint8_t typeByte = 0;
            // Stays empty when the record carries no backward key.
            std::optional<MutableBuffer> bwdKey;
            GetHelper().GetFwdHelper().GetBwdHelper().ParseValue(
                value, BwdValueFields(
                           encryptedName, type != nullptr ? &typeByte : nullptr, encryptedFwdKey,
                           encryptedBwdKey != nullptr ? &bwdKey : nullptr, encryptedParentBwdKey));
            if (type != nullptr)
            {
                *type = static_cast<FsEntry::Type>(typeByte);
            }
            // Assigned in both cases, so a buffer the caller reuses cannot keep the key of an
            // earlier entry.
            if (encryptedBwdKey != nullptr)
            {
                *encryptedBwdKey = bwdKey ? std::move(*bwdKey) : MutableBuffer();
            }
        });
}
