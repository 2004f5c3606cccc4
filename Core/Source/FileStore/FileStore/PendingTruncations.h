#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/FileId/FileId.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class TupleKeyStore;

namespace FileStore {

// The truncations this node has started and not yet finished, one record per file in the
// filespace's metadata store: (134, NodeId, FileId) -> (uint64 size). A truncation cuts the block
// chain before the file's size changes; a record committed before the cut lets a start after a
// kill carry the truncation through instead of serving the old size over a cut chain. Redoing a
// truncation that had in fact finished is harmless, so a record is cleared in a commit of its
// own, after the size update.
//
// Loaded once at start; afterwards the in-memory copy answers. Used only from the fibers of the
// owning actor; every store call may suspend the caller.
class PendingTruncations
{
public:
    PendingTruncations(std::shared_ptr<TupleKeyStore> store, NodeId nodeId);
    ~PendingTruncations();

    PendingTruncations(const PendingTruncations&) = delete;
    PendingTruncations& operator=(const PendingTruncations&) = delete;

    // Reads this node's records from the store, replacing the in-memory copy. A record whose
    // value does not parse is dropped from the store, logged by the caller as it sees fit: it
    // holds no size to cut to. Returns the number of dropped records.
    std::size_t Load();
    // Commits the record; returns once it is durable as far as the store's commit is. A record
    // loaded at start stays one, and a held one stays held.
    void Begin(const FileId& id, std::uint64_t size);
    // Marks the file's record (REQUIRES: there is one) as a truncation whose chain is cut and
    // whose new size waits in the data cache for the blocks below it to be stored; the record
    // then stays until the size has gone out, so that a start after a kill still gives the file
    // its size. In memory only: a start finds it as any record left by an earlier run. A
    // withheld record is withheld no more.
    void Hold(const FileId& id);
    bool IsHeld(const FileId& id) const;
    // Marks the file's record (REQUIRES: there is one) as one an earlier run left whose size
    // this node keeps to itself until the data cache has stored the blocks below it: others must
    // not see the new size over blocks that still wait here. Unlike a held record, its chain cut
    // may not have finished, and the file's next change still redoes it. Ends when the size goes
    // out (EndWithholding) or when Hold takes over. In memory only.
    void Withhold(const FileId& id);
    bool IsWithheld(const FileId& id) const;
    void EndWithholding(const FileId& id);
    // The files whose size is withheld, in file order.
    std::vector<FileId> GetWithheld() const;
    // The size of the file's unfinished truncation; none without one.
    std::optional<std::uint64_t> Find(const FileId& id) const;
    // The same for a record that an earlier run left, loaded at start; none for any other.
    std::optional<std::uint64_t> FindLeftByEarlierRun(const FileId& id) const;
    // Deletes the record when there is one; nothing otherwise.
    void Clear(const FileId& id);
    // The files and sizes of the records, in file order.
    std::map<FileId, std::uint64_t> GetAll() const;

private:
    struct Entry
    {
        std::uint64_t size = 0;
        bool leftByEarlierRun = false;
        bool held = false;
        bool withheld = false;
    };

    std::shared_ptr<TupleKeyStore> store;
    NodeId nodeId;
    std::map<FileId, Entry> pending;
};

} // namespace FileStore
