#pragma once

#include "BlockStore/Common/BlockBufferPool.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "FileStore/FileStore/FileStore.h"
#include "Metadata/FileNodeManagerBase.h"
#include "Metadata/TieringData/Builder/TieringDataBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

// File node records kept in a map, with the record rules of the real manager that the file store
// relies on: the effective metadata is this node's local record, else the global one; a local
// record starts from the global one and never shrinks; a global update follows the block size;
// an access day goes onto the global record alone and only when later. Counts the writes of the
// global record, which reads cause.
class MapFileNodeManager : public FileNodeManagerExtended
{
public:
    explicit MapFileNodeManager(NodeId ownNode)
        : ownNode(ownNode)
    {}

    bool GetFileMetadata(const INodeId& id, FileMetadata* metadata) override
    {
        const auto found = records.find(id);
        if (found == records.end())
        {
            return false;
        }
        if (metadata != nullptr)
        {
            *metadata = found->second.globalMetadata;
            for (const auto& local : found->second.localRecords)
            {
                if (local.node == ownNode)
                {
                    *metadata = local.metadata;
                }
            }
        }
        return true;
    }
    void Create(const FileId& id) override { records[id] = {}; }
    void AddCreation(const FileId& id, std::shared_ptr<TupleWriteBatch>) override { Create(id); }
    void Delete(const FileId& id) override { records.erase(id); }
    void CreateFromMetadata(const FileId& id, const FileMetadata& metadata,
                            const ObjectLayout::BasePointer&) override
    {
        records[id].globalMetadata = metadata;
    }
    void InvalidateCache(const VecINodeIds&) override {}
    void UpdateLocalMetadata(const INodeId& id, const FileMetadataOperation& operation) override
    {
        FileNodeMetadataRecords& set = Existing(id);
        for (auto& local : set.localRecords)
        {
            if (local.node == ownNode)
            {
                operation.ApplyToLocal(local.metadata);
                return;
            }
        }
        FileMetadata local = set.globalMetadata;
        operation.ApplyToLocal(local);
        set.localRecords.push_back({ownNode, local});
    }
    void UpdateGlobalMetadata(const INodeId& id, const FileMetadataOperation& operation) override
    {
        ++globalUpdates;
        operation.ApplyToGlobal(Existing(id).globalMetadata);
    }
    void TruncateLocalMetadata(const INodeId& id, const FileMetadataOperation& operation) override
    {
        FileNodeMetadataRecords& set = Existing(id);
        FileMetadata truncated = set.globalMetadata;
        truncated.creationTime = operation.createTime;
        truncated.updateTime = operation.updateTime;
        truncated.size = operation.fileSize;
        for (auto& local : set.localRecords)
        {
            if (local.node == ownNode)
            {
                local.metadata = truncated;
                return;
            }
        }
        set.localRecords.push_back({ownNode, truncated});
    }
    bool RecordAccessDay(const INodeId& id, const TieringData& access) override
    {
        const auto found = records.find(id);
        if (found == records.end() ||
            access.lastAccessDay <= found->second.globalMetadata.tieringData.lastAccessDay)
        {
            return false;
        }
        ++globalUpdates;
        found->second.globalMetadata.tieringData = access;
        return true;
    }
    void ClearLocalMetadata() override {}
    bool IsCached(const INodeId& id) override { return records.contains(id); }
    std::optional<FileNodeMetadataRecords> GetAllMetadataRecords(const INodeId& id) override
    {
        const auto found = records.find(id);
        if (found == records.end())
        {
            return std::nullopt;
        }
        return found->second;
    }

    FileNodeMetadataRecords& Existing(const INodeId& id)
    {
        const auto found = records.find(id);
        if (found == records.end())
        {
            THROW_EXCEPTION(InvalidKeyException(), id);
        }
        return found->second;
    }

    NodeId ownNode;
    std::map<FileId, FileNodeMetadataRecords> records;
    int globalUpdates = 0;
};

// Tiering data of fixed days for reads and writes.
class FixedTieringDataBuilder : public TieringDataBuilderBase
{
public:
    TieringData Build(bool current) override { return {current ? writeDay : readDay}; }
    void InstrumentedIncrement() override {}

    std::uint64_t readDay = 20;
    std::uint64_t writeDay = 30;
};

// A file store core over a MapFileNodeManager and a FixedTieringDataBuilder, with the process
// block size set to BlockSize for the test and restored after it.
class FileStoreCoreFixture : public ::testing::Test
{
public:
    static constexpr std::uint64_t BlockSize = 16;
    static constexpr std::uint32_t OwnNode = 7;

protected:
    FileStoreCoreFixture() { BlockBufferPool::Instance().SetDataSize(BlockSize); }
    ~FileStoreCoreFixture() override { BlockBufferPool::Instance().SetDataSize(previousBlockSize); }

    // A store of the snapshot (-1: live); the manager and builder stay reachable.
    std::unique_ptr<FileStore::FileStore> MakeStore(std::int32_t snapshotId = -1,
                                                    FileStore::FileStore::Settings settings = {})
    {
        auto owned = std::make_unique<MapFileNodeManager>(NodeId(OwnNode));
        manager = owned.get();
        return std::make_unique<FileStore::FileStore>(std::move(owned), tiering, settings, nullptr,
                                                      NodeId(OwnNode), snapshotId);
    }

    // Records a file with a global record of that size.
    void AddFile(const FileId& id, std::uint64_t size, std::uint64_t creationTime = 1000,
                 std::uint64_t updateTime = 2000)
    {
        manager->records[id].globalMetadata = FileMetadata{size, creationTime, updateTime, {10}};
    }

    // The plain message of a wrapped exception of type E thrown by `action`; "" when it throws
    // nothing, and the test fails.
    template <typename E, typename Action>
    static std::string MessageOf(Action&& action)
    {
        try
        {
            action();
        }
        catch (const E& error)
        {
            const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
            return wrapped != nullptr ? wrapped->GetWhat() : error.what();
        }
        ADD_FAILURE() << "nothing thrown";
        return {};
    }

    std::uint64_t previousBlockSize = BlockBufferPool::Instance().GetDataSize();
    std::shared_ptr<FixedTieringDataBuilder> tiering = std::make_shared<FixedTieringDataBuilder>();
    MapFileNodeManager* manager = nullptr;
    const FileId file{3, 42};
};
