#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileId/FileId.h"
#include "Common/Tuple/ConstTuple.h"
#include "Metadata/DirReaderCommon.h"

#include <string>
#include <utility>

namespace V4 {

// The directory reader of filespace versions 3 and 4, where an entry's name and key are both
// encrypted under its parent's key with the entry's name IV (without tag) and the entry has one
// id and one key. A listing shows whatever a name decrypts to: the name HMAC is not checked here,
// so a name encrypted under another key lists garbled rather than failing.
class DirReader : public DirReaderCommon
{
public:
    using DirReaderCommon::DirReaderCommon;

    // One "ReadDir" row: the forward value (element 0 of the row's value) parsed, the name and
    // the entry's key decrypted with (parentKey, name IV of the key's name HMAC). The result has
    // the entry id as both ids and the entry's key in `bwdKey`. Throws AuthorizationException when
    // parentKey is empty, CryptoException from the cipher, and CorruptedMetaValue for a row whose
    // forward value cannot be parsed (the common reader skips such a row).
    ParsedEntry DecryptEntry(const ConstTuple& key, const ConstTuple& value,
                             const SecureString& parentKey);

    // Decrypts ciphertext with (key, iv) into plain and returns true; false with plain untouched
    // when key is empty. The link id is not needed in this layout. Throws CryptoException from
    // the cipher.
    bool TryDecryptWithKey(const LinkId& link, const MemRange& ciphertext, const std::string& iv,
                           const SecureString& key, std::string* plain);

    // DecryptEntry.
    ParsedEntry ParseEntry(const ConstTuple& key, const ConstTuple& value,
                           const SecureString& directoryKey) override;

    // The name is encrypted under the directory's key: TryDecryptWithKey with directoryKey, and no
    // HMAC check (see the class comment).
    bool DecryptEntryName(const std::pair<LinkId, FileId>& ids, const std::string& encryptedName,
                          const std::string& nameIv, const SecureString& directoryKey,
                          std::string* name) override;
};

} // namespace V4
