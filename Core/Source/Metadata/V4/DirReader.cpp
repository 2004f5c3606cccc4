/*
 * Decrypts the rows of a directory listing, and single names, under the directory's key.
 * DecryptEntry parses a row, turns parse failures into CorruptedMetaValue, and uses one IV,
 * derived from the name HMAC in the row's key, for both the name and the wrapped entry key. The
 * two overrides only forward to DecryptEntry and TryDecryptWithKey.
 */
#include "Metadata/V4/DirReader.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Metadata/FsCryptoContextBase.h"
#include "Metadata/KvHelpers/DirListingKvHelper.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"
#include "Metadata/KvHelpers/NameIv.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"

#include <cstdint>
#include <stdexcept>

namespace V4 {

namespace {

// A row too short for its layout stands for one damaged record, not for a failed listing. The
// parser's own report is left out: it carries the row's bytes, and the reader logs the row's key.
[[noreturn]] void ThrowUnreadableRecord()
{
    THROW_EXCEPTION(DirReaderCommon::CorruptedMetaValue("Unreadable forward record"));
}

} // namespace

ParsedEntry DirReader::DecryptEntry(const ConstTuple& key, const ConstTuple& value,
                                    const SecureString& parentKey)
{
    ParsedEntry parsed;
    MutableBuffer encryptedName;
    std::uint8_t type = 0;
    MutableBuffer wrappedKey;
    MemRange nameHmac;
    try
    {
        // The two null outputs are the link target and the shared flag, which a listing does not
        // use.
        nodeHelpers->GetFwdHelper().ParseValue(
            GetListingFwdValue(value),
            V4::FwdEntryCryptoFields(&encryptedName, &parsed.fileId, &type, &wrappedKey, nullptr,
                                     nullptr));
        // Inside the try as well, so that an out-of-range read of the key also counts as a damaged
        // row.
        nameHmac = GetListingNameKey(key);
    }
    catch (const std::out_of_range&)
    {
        ThrowUnreadableRecord();
    }
    catch (const KeyValueParseException&)
    {
        ThrowUnreadableRecord();
    }
    parsed.linkId = parsed.fileId;
    parsed.type = static_cast<FsEntry::Type>(type);

    // From here on nothing is translated: a cipher or key error reaches the caller as it is, not
    // as a damaged row.
    const AESCryptoKey cipherKey{parentKey, MakeNameIv(nameHmac)};
    parsed.name = cryptoContext->DecryptBlob(encryptedName.GetMemRange(), cipherKey);
    parsed.bwdKey = cryptoContext->DecryptKey(wrappedKey.GetMemRange(), cipherKey);
    return parsed;
}

bool DirReader::TryDecryptWithKey(const LinkId& /*link*/, const MemRange& ciphertext,
                                  const std::string& iv, const SecureString& key,
                                  std::string* plain)
{
    // A missing key is an answer here, not an error. DecryptEntry has no such test and hands its
    // key straight to the cipher.
    if (key.empty())
    {
        return false;
    }
    *plain = cryptoContext->DecryptBlob(ciphertext, AESCryptoKey{key, iv});
    return true;
}

ParsedEntry DirReader::ParseEntry(const ConstTuple& key, const ConstTuple& value,
                                  const SecureString& directoryKey)
{
    return DecryptEntry(key, value, directoryKey);
}

bool DirReader::DecryptEntryName(const std::pair<LinkId, FileId>& ids,
                                 const std::string& encryptedName, const std::string& nameIv,
                                 const SecureString& directoryKey, std::string* name)
{
    // The link id only fills a parameter that TryDecryptWithKey ignores.
    return TryDecryptWithKey(ids.first, MemRange(encryptedName), nameIv, directoryKey, name);
}

} // namespace V4
