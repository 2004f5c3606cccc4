#pragma once

#include "Common/FileId/FileId.h"
#include "Common/Tuple/Tuple.h"
#include "Metadata/FileIdGeneratorBase.h"

#include <cstdint>
#include <optional>
#include <vector>

class TupleKeyStore;

// An id promised in advance to the entry of one name under one parent.
struct PreassignedFileId
{
    EntryKey key;
    FileId id;
};

// Keeps the next free id of one node in the record (0, 5, node id) of the metadata store and
// hands ids out from memory. The record is written ahead in steps of ReservedIds before the first
// id of each step is handed out, so that after a crash the generator resumes past every id it
// may have handed out; the ids skipped are never used.
class VersionFileIdGenerator : public FileIdGeneratorBase
{
public:
    static constexpr std::uint64_t ReservedIds = 10000;

    // The store must outlive the generator. hint: a next id derived elsewhere (filespaces of
    // version 3 and below), applied by Start when it lies ahead of the record.
    VersionFileIdGenerator(TupleKeyStore* store, NodeId node, std::optional<FileId> hint,
                           std::vector<PreassignedFileId> preassigned);

    // Reads the record ((node id, 1) when there is none) and applies the hint, writing the record
    // when the hint lies ahead. Throws AssertionFailedException "Node ID mismatch between hinted
    // next file ID and persisted one" for a hint of another node, and KeyValueParseException for
    // a record that does not hold an id of this node; nothing is written then. Store errors pass
    // through.
    void Start() override;
    // Writes the next free id when ids were handed out since the record was last written.
    void Stop() override;
    // Throws the store's errors when the record must be written ahead and cannot be; no id is
    // handed out then, and the next call tries again.
    FileId GenerateFileId(const EntryKey& key) override;
    // Throws VersionError "The new value would exceed the maximum allowed" when the counter
    // would overflow.
    FileId NextFileId(const FileId& id) override;

    // The record's key of a node.
    static Tuple MakeKey(NodeId node);

private:
    void Persist(const FileId& id);
    void EnsureReserved();

    TupleKeyStore* store;
    FileId next;
    FileId persisted;
    std::optional<FileId> hint;
    std::vector<PreassignedFileId> preassigned;
};
