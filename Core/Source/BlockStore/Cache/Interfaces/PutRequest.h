#pragma once

#include "BlockStore/Cache/Interfaces/BlockVersion.h"
#include "BlockStore/Common/Block.h"
#include "Common/BasicTypes/SecureString.h"
#include "Common/FileId/FileId.h"

#include <cstdint>
#include <iosfwd>
#include <string>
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
    // A metadata-only put that hands the log store a held layout it reported (heldLayout) before
    // it was stopped or its process ended: the store holds that layout for the file again, as if
    // the puts that built it had just been answered. Refused when the file's stored layout no
    // longer is the one the held layout builds on (LogStore::Put).
    static constexpr std::uint32_t RESUME_HELD_LAYOUT = 0x08;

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
    // Written by the log store for a put with MORE_OF_FILE_FOLLOWS: the file's held layout after
    // the put, in the store's own encoding (empty when nothing is held), which outlives the store
    // only where its caller keeps it; and a number that grows with each such report of one store
    // run, so that of several reports of one file the highest is the newest. The input of a
    // RESUME_HELD_LAYOUT put.
    std::string heldLayout;
    std::uint64_t heldSequence = 0;
    // Written by the log store for a RESUME_HELD_LAYOUT put: the file held a layout that does not
    // build on the given one, and it was dropped for it. The blocks of the puts that built it are
    // no longer below: their caller must send them again.
    bool heldLayoutReplaced = false;
    // Written by the log store for a RESUME_HELD_LAYOUT put: the given layout is stored already,
    // committed by this store run (possibly with later changes of its chain) or as the stored
    // root itself. Nothing of it is held again.
    bool heldLayoutCommitted = false;
};

// "PutRequest(objectId=" id ", blocks=[" indexes "], flags=" flags ")".
std::ostream& operator<<(std::ostream& stream, const PutRequest& request);

} // namespace BlockStore
