#pragma once

#include "BlockStore/Cache/Interfaces/BlockVersion.h"
#include "BlockStore/Common/Block.h"
#include "Common/BasicTypes/SecureString.h"
#include "Common/FileId/FileId.h"

#include <cstdint>
#include <iosfwd>
#include <utility>

namespace BlockStore {

// A write of blocks of one live file, passed down the block-store chain. Its blocks stand in
// ascending index order and the last one carries the request's file-metadata change in its
// "metadata" aux entry; a metadata-only request holds exactly one block, of index -2, with no
// data (MetadataOperationUtils checks this). A plain record: a stage that copies it copies every
// field, the key included. The key is wiped when the request is destroyed.
//
// A truncate request is the same record (TruncateRequest): its single block is the file's new last
// block, possibly shorter than a full block or empty.
struct PutRequest
{
    // The log store uploads the request's object in one attempt and reads its descriptors
    // without retries.
    static constexpr std::uint32_t ONE_ATTEMPT = 0x01;
    // The written pages are to be pinned.
    static constexpr std::uint32_t PIN_BLOCKS = 0x02;
    // More blocks of the file follow in later puts: the log store stores the object and holds
    // the layout change until the file's next put without this flag (or a flush, a truncate or
    // a delete of the file), so that others see the blocks change together.
    static constexpr std::uint32_t MORE_OF_FILE_FOLLOWS = 0x04;

    PutRequest() = default;
    PutRequest(const FileId& objectId, BlockVector blocks, const SecureString& key = {},
               std::uint32_t flags = 0)
        : objectId(objectId)
        , flags(flags)
        , key(key)
        , blocks(std::move(blocks))
    {}

    bool HasFlag(std::uint32_t flag) const { return (flags & flag) != 0; }

    // The file; writes always go to live data.
    FileId objectId;
    std::uint32_t flags = 0;
    // The file's data key (empty for data stored in the clear).
    SecureString key;
    BlockVector blocks;

    // Result area.
    // The versions of the blocks written, one per block, appended by the store below.
    BlockVersions versions;
    // Written by the local cache for a pinning write: whether every page could be pinned.
    bool pinned = false;
};

// "PutRequest(objectId=" id ", blocks=[" indexes "], flags=" flags ")".
std::ostream& operator<<(std::ostream& stream, const PutRequest& request);

} // namespace BlockStore
