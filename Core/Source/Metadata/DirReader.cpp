#include "Metadata/DirReader.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Log/Logger.h"
#include "Crypto/CryptoException.h"
#include "Metadata/FsCryptoContextBase.h"
#include "Metadata/KvHelpers/DirListingKvHelper.h"
#include "Metadata/KvHelpers/NameIv.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// The bytes of the name HMAC that a name IV keeps.
constexpr std::size_t NameIvHmacBytes = 8;

// Whether the HMAC begins with the bytes of `expected`.
bool HmacStartsWith(const MutableBuffer& hmac, const MemRange& expected)
{
    return hmac.GetSize() >= expected.GetSize() &&
           std::memcmp(hmac.GetBegin(), expected.GetBegin(), expected.GetSize()) == 0;
}

} // namespace

ParsedEntry DirReader::ParseEntry(const ConstTuple& key, const ConstTuple& value,
                                  const SecureString& directoryKey)
{
    ParsedEntry parsed;
    MutableBuffer encryptedName;
    std::uint8_t type = 0;
    MutableBuffer encryptedFwdKey;
    std::optional<MutableBuffer> encryptedBwdKey;
    FwdEntryCryptoFields fields(&encryptedName, &parsed.fileId, &type, &encryptedFwdKey,
                                &encryptedBwdKey, nullptr, nullptr, nullptr);
    fields.linkId = &parsed.linkId;
    nodeHelpers->GetFwdHelper().ParseValue(GetListingFwdValue(value), fields);
    parsed.type = static_cast<FsEntry::Type>(type);

    const MemRange nameHmac = GetListingNameKey(key);
    const std::string nameIv = MakeNameIv(nameHmac);
    // The row carries the entry's keys under the directory's: opening them here spares the key
    // chain a read of the entry's backward record for every entry it does not hold yet.
    StoredEntryKeys stored{parsed.type, nameIv, encryptedFwdKey.GetMemRange(), std::nullopt};
    if (encryptedBwdKey)
    {
        stored.encryptedBwdKey = encryptedBwdKey->GetMemRange();
    }
    parsed.bwdKey =
        cryptoContext->GetChildBwdCryptoKey(parsed.linkId, GetListingDirectory(key), stored);
    parsed.name = cryptoContext->DecryptBlob(encryptedName.GetMemRange(),
                                             AESCryptoKey{parsed.bwdKey, nameIv});

    // Without the GCM tag a wrong key or altered bytes decrypt to a garbage name without any
    // error: the name HMAC under the directory's key is the only check that the name is the one
    // the record is keyed by.
    if (!directoryKey.empty())
    {
        const MutableBuffer computed = cryptoContext->ComputeNameHmac(parsed.name, directoryKey);
        if (computed.GetSize() != nameHmac.GetSize() || !HmacStartsWith(computed, nameHmac))
        {
            THROW_EXCEPTION(
                CorruptedMetaValue("HMAC mismatch for entry " + parsed.linkId.ToString()));
        }
    }
    return parsed;
}

bool DirReader::DecryptEntryName(const std::pair<LinkId, FileId>& ids,
                                 const std::string& encryptedName, const std::string& nameIv,
                                 const SecureString& directoryKey, std::string* name)
{
    SecureString key;
    try
    {
        key = cryptoContext->GetBwdCryptoKey(ids.first, FsEntryHints());
    }
    catch (const CryptoException&)
    {}
    catch (const AuthorizationException&)
    {}
    if (key.empty())
    {
        return false;
    }
    std::string decrypted =
        cryptoContext->DecryptBlob(MemRange(encryptedName), AESCryptoKey{key, nameIv});

    // The backward record keeps only the first bytes of the name HMAC, in the name IV: enough to
    // tell a garbage name (a wrong key, altered bytes) from the stored one.
    if (!directoryKey.empty())
    {
        const MutableBuffer computed = cryptoContext->ComputeNameHmac(decrypted, directoryKey);
        const MemRange kept(nameIv.data(), std::min(nameIv.size(), NameIvHmacBytes));
        if (kept.GetSize() != NameIvHmacBytes || !HmacStartsWith(computed, kept))
        {
            const Logger& log = GetLogger();
            if (log.IsEnabled(LogLevel::Warning))
            {
                log.Log(LogLevel::Warning, "Entry name does not match its HMAC: ", ids.first);
            }
            name->clear();
            return false;
        }
    }
    *name = std::move(decrypted);
    return true;
}
