#pragma once

#include "Actors/ActorRef.h"
#include "Metadata/FileNodeManager.h"

#include <optional>

class Actor;

namespace V3 {

// The file node manager of filespace version 3, whose metadata records have key spaces of their
// own (V3::FileMetadataKvHelper: global (131, FileId), local (133, NodeId, FileId)) and no local
// metadata index. A file's records are read with two point queries sent together; every other
// operation is the base's, over an AwaitingTupleKeyStore of the same actor at priority 0.
//
// Runs on the owner's fibers only, as its base does.
class FileNodeManager : public ::FileNodeManager
{
public:
    // The queries go to `metaStore` from `owner` (not owned; it outlives the manager), each at
    // the priority of the owner's message being served.
    FileNodeManager(ActorRef metaStore, Actor* owner, Params params);
    ~FileNodeManager() override;

    // Both records of the file in one batch, committed whether or not they exist; then the
    // file leaves the cache.
    void Delete(const FileId& id) override;
    // Throws FilespaceVersionException "CreateFromMetadata should only be used with filespace
    // V10+."; nothing is written.
    void CreateFromMetadata(const FileId& id, const FileMetadata& metadata,
                            const ObjectLayout::BasePointer& basePointer) override;
    // Deletes this node's local records one batch at a time, then clears the cache. On a
    // snapshot, a local record throws InvalidStateException "Activating snapshot <id> with local
    // metadata is not supported" before anything is deleted. A failure part way leaves the
    // records deleted so far deleted and the cache as it was.
    void ClearLocalMetadata() override;
    // The global record and this node's local record, if any; none when the file has no global
    // record or its global key cannot be built (then nothing is asked). A record's value that
    // cannot be parsed throws the helper's KeyValueParseException.
    std::optional<AllMetadataRecords> LoadMetadata(const INodeId& id) const override;

private:
    std::unique_ptr<TupleIterator> AwaitQuery(const KeyRangeQuery& query) const;

    ActorRef metaStore;
    Actor* owner;
};

} // namespace V3
