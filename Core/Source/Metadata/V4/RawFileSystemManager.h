#pragma once

#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"
#include "Metadata/RawFileSystemManagerCommon.h"

#include <string>

namespace V4 {

// The raw manager of filespace version 4: the common walks, and the parent link of the key chain
// read from an entry's backward record, whose value holds the entry's name and key wrapped under
// its parent's key. Keeps no state between calls.
class RawFileSystemManager : public RawFileSystemManagerCommon
{
public:
    using RawFileSystemManagerCommon::RawFileSystemManagerCommon;

    // The entry's parent link from the backward record whose key sorts first: the parent id, the
    // IV text (the key's name bytes widened with zero bytes to 12, a longer element kept whole),
    // the encrypted name and the wrapped entry key, each into its output when that is not null.
    // False, with the outputs untouched, when the entry has no backward record. Throws what the
    // store and the record parser throw (std::out_of_range for a short record).
    bool TryGetParentKeyInfo(const FileId& id, FileId* parentId, std::string* iv,
                             MutableBuffer* encryptedName, MutableBuffer* wrappedKey) const;

    // TryGetParentKeyInfo.
    bool ReadBwdRecord(const FileId& id, FileId* parentId, std::string* nameIv,
                       MutableBuffer* encryptedName, MutableBuffer* encryptedFwdKey) override;
};

} // namespace V4
