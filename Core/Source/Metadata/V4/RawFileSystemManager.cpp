/*
 * Reads an entry's parent link with a range scan over its backward records, using the first hit.
 * The parent id and the IV come from the record's key, the encrypted name and wrapped key from its
 * value. ReadBwdRecord offers the same read through the base class interface.
 */
#include "Metadata/V4/RawFileSystemManager.h"

#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/NameIv.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"

#include <utility>

namespace V4 {

bool RawFileSystemManager::TryGetParentKeyInfo(const FileId& id, FileId* parentId, std::string* iv,
                                               MutableBuffer* encryptedName,
                                               MutableBuffer* wrappedKey) const
{
    const auto iterator =
        GetStore().GetIterator(KeyRangeQuery::FromRange(NodeKvHelper::BwdBase::MakeBwdRange(id)));
    if (!iterator->IsValid())
    {
        return false;
    }
    const ConstTuple key = iterator->GetKey();
    // Everything is read before any output is written: a short record fails the call without
    // leaving a parent beside stale key bytes.
    const FileId parent = NodeKvHelper::BwdBase::GetParentId(key);
    std::string ivText = KvHelperSupport::PayloadString(key.Get(4));
    // Eight name bytes become 12 with four zero bytes at the end; 12 or more are left as they are,
    // so a caller that needs exactly 12 has to cut the text itself.
    if (ivText.size() < NameIvSize)
    {
        ivText.resize(NameIvSize, '\0');
    }
    MutableBuffer name;
    MutableBuffer cryptoKey;
    // A field the caller did not ask for is passed as null. The others are parsed into locals, so
    // that an exception from the parser leaves the caller's buffers as they were.
    GetHelper().GetFwdHelper().GetBwdHelper().ParseValue(
        iterator->GetValue(),
        ::BwdValueFields(encryptedName != nullptr ? &name : nullptr, nullptr,
                         wrappedKey != nullptr ? &cryptoKey : nullptr, nullptr, nullptr));
    if (parentId != nullptr)
    {
        *parentId = parent;
    }
    if (iv != nullptr)
    {
        *iv = std::move(ivText);
    }
    if (encryptedName != nullptr)
    {
        *encryptedName = std::move(name);
    }
    if (wrappedKey != nullptr)
    {
        *wrappedKey = std::move(cryptoKey);
    }
    return true;
}

bool RawFileSystemManager::ReadBwdRecord(const FileId& id, FileId* parentId, std::string* nameIv,
                                         MutableBuffer* encryptedName,
                                         MutableBuffer* encryptedFwdKey)
{
    return TryGetParentKeyInfo(id, parentId, nameIv, encryptedName, encryptedFwdKey);
}

} // namespace V4
