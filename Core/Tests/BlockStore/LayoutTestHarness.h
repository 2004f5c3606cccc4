#pragma once

// The layout helpers as the log store drives them, without the log store: the real client
// metadata store in memory with the file layout manager, the stand-in object store behind an
// ObjectStoreAccessor, the shared descriptor cache and the counters. Every layout action runs on
// the store owner's fiber (the helpers await the object store and the metadata store there), with
// a layout state of its own, and is committed at once, as a write operation with no neighbours.
//
//     LayoutTest::LayoutHarness layout;
//     layout.Put(file, 5, "data");                // object uploaded, root and markers committed
//     EXPECT_EQ(layout.Read(file, 5), "data");

#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "BlockStore/Cache/Interfaces/PutRequest.h"
#include "BlockStore/Common/BlockBufferPool.h"
#include "BlockStore/LogStore/Helpers/DescriptorCache.h"
#include "BlockStore/LogStore/Helpers/LayoutReadHelper.h"
#include "BlockStore/LogStore/Helpers/LayoutState.h"
#include "BlockStore/LogStore/Helpers/LayoutWriteHelper.h"
#include "BlockStore/LogStore/LayoutManagerContext.h"
#include "BlockStore/LogStore/V3/LayoutWriteHelperV3.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Utils/RandomUuid.h"
#include "Metadata/FileLayoutManager.h"
#include "Metadata/FileMetadata.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/ManagerStoreTestSupport.h"
#include "ObjectLayout/ObjectSerializer.h"
#include "Support/ObjectStore/StandInObjectStore.h"

#include <boost/uuid/uuid_io.hpp>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace LayoutTest {

using BlockStore::LayoutState;
using BlockStore::LayoutWriteHelper;
using BlockStore::LayoutWriteHelperV3;
using ObjectLayout::Descriptor;
using ObjectLayout::Pointer;

inline constexpr std::size_t BlockSize = 4096;

// The log store's face to the object store: each call awaited on the caller's fiber.
class StandInAccessor : public BlockStore::ObjectStoreAccessor
{
public:
    explicit StandInAccessor(ActorRef store)
        : store(std::move(store))
    {}

    MemRange GetObject(const std::string& bucket, const std::string& key,
                       BasicMutableBuffer* target, std::uint64_t offset,
                       GetObjectOptions options) override
    {
        return CurrentActor()->AwaitCall(MessagePriority(0), store, &ObjectStore::GetObject, bucket,
                                         key, target, offset, options);
    }

    void PutObject(const std::string& bucket, const std::string& key, MemRange data,
                   ObjectStoreRetryStrategy retryStrategy) override
    {
        CurrentActor()->AwaitCall(MessagePriority(0), store, &ObjectStore::PutObject, bucket, key,
                                  data, retryStrategy);
    }

private:
    ActorRef store;
};

// Which put path a test drives.
enum class WriteHelper
{
    V4,
    V3,
};

inline const char* WriteHelperName(const ::testing::TestParamInfo<WriteHelper>& info)
{
    return info.param == WriteHelper::V4 ? "V4" : "V3";
}

class LayoutHarness
{
public:
    explicit LayoutHarness(std::uint64_t cacheCapacity = BlockStore::DescriptorCacheCapacity)
        : cache(cacheCapacity)
    {
        BlockBufferPool::Instance().SetDataSize(BlockSize);
    }

    ~LayoutHarness() { BlockBufferPool::Instance().Drain(); }

    LayoutHarness(const LayoutHarness&) = delete;
    LayoutHarness& operator=(const LayoutHarness&) = delete;

    // A context as the log store builds it; `state` may be null (reads).
    BlockStore::Layout::ManagerContext MakeContext(LayoutState* state)
    {
        BlockStore::Layout::ManagerContext context;
        context.operationId = ++operations;
        context.bucketName = StandInObjectStore::DefaultBucket;
        context.objectPrefix = "prefix";
        context.descriptorCache = &cache;
        context.layoutState = state;
        context.objectStoreAccessor = &accessor;
        context.fileLayoutManager = manager.get();
        context.nodeId = NodeId(7u);
        context.performance = &performance;
        context.layoutUpgrader = upgrader;
        return context;
    }

    template <typename Work>
    auto Run(Work work)
    {
        return store.OnOwner(work);
    }

    static BlockStore::PutRequest MakePut(const FileId& file, std::int32_t block,
                                          const std::string& data)
    {
        BlockStore::BlockBuffer buffer(data.size());
        buffer.Copy(MemRange(data), 0, 0);
        BlockStore::BlockVector blocks;
        blocks.emplace_back(block, std::move(buffer));
        return BlockStore::PutRequest(file, std::move(blocks));
    }

    // The file's metadata record, as the file node manager writes it before any layout change.
    void EnsureFile(const FileId& file)
    {
        if (!files.insert(file).second)
        {
            return;
        }
        Run([&] {
            auto batch = store.Store().CreateWriteBatch();
            batch->Put(kv->MakeRootPointerKey(file),
                       store.Helper().GetMetaHelper().MakeMetadataValue(FileMetadata{}));
            store.Store().Commit(batch);
        });
    }

    // Prepares, uploads and commits a put of one block; returns the new object's id. On a failure
    // nothing is uploaded or committed.
    boost::uuids::uuid Put(const FileId& file, std::uint32_t block, const std::string& data,
                           WriteHelper helper = WriteHelper::V4)
    {
        EnsureFile(file);
        const boost::uuids::uuid physId = GenerateRandomUuid();
        Run([&] {
            LayoutState state;
            auto context = MakeContext(&state);
            BlockStore::PutRequest request = MakePut(file, static_cast<std::int32_t>(block), data);
            MutableBuffer object;
            const MemRange bytes =
                helper == WriteHelper::V4
                    ? LayoutWriteHelper::PrepareWrite(physId, &request, &object, &context)
                    : LayoutWriteHelperV3::PrepareWrite(physId, &request, &object, &context);
            lastVersions = request.versions;
            accessor.PutObject(context.bucketName, context.MakeObjectKey(physId), bytes,
                               ObjectStoreRetryStrategy::Retry);
            if (helper == WriteHelper::V4)
            {
                LayoutWriteHelper::CommitLayout(file, &context);
            }
            else
            {
                LayoutWriteHelperV3::CommitLayout(file, &context);
            }
        });
        Name(physId);
        return physId;
    }

    // Truncates and commits; returns the descriptor-only object's id when one was written.
    std::optional<boost::uuids::uuid> Truncate(const FileId& file, std::uint32_t sizeInBlocks)
    {
        EnsureFile(file);
        const boost::uuids::uuid physId = GenerateRandomUuid();
        const bool uploaded = Run([&] {
            LayoutState state;
            auto context = MakeContext(&state);
            MutableBuffer object;
            const MemRange bytes =
                LayoutWriteHelper::TruncateLayout(physId, file, sizeInBlocks, &object, &context);
            if (bytes.GetSize() != 0)
            {
                accessor.PutObject(context.bucketName, context.MakeObjectKey(physId), bytes,
                                   ObjectStoreRetryStrategy::Retry);
            }
            LayoutWriteHelper::CommitLayout(file, &context);
            return bytes.GetSize() != 0;
        });
        if (!uploaded)
        {
            return std::nullopt;
        }
        Name(physId);
        return physId;
    }

    void Delete(const FileId& file)
    {
        Run([&] {
            LayoutState state;
            auto context = MakeContext(&state);
            LayoutWriteHelper::DeleteLayout(file, &context);
        });
    }

    Pointer Root(const FileId& file)
    {
        return Run([&] { return manager->GetRootPointer(file, -1); });
    }

    void SetRoot(const FileId& file, const Pointer& root)
    {
        EnsureFile(file);
        Run([&] { manager->WriteRootPointer(file, root); });
    }

    // `maxBlocks` 0: no limit. Given a held layout, reads through it as the log store does.
    BlockStore::RequestLayout ReadLayout(const FileId& file, std::uint32_t first, std::uint32_t end,
                                         std::uint32_t maxBlocks = 0,
                                         const LayoutState* held = nullptr)
    {
        return Run([&] {
            LayoutState view;
            if (held != nullptr)
            {
                view.rootPointer = held->rootPointer;
                view.baseRoot = held->baseRoot;
                view.pendingDescriptors = held->pendingDescriptors;
            }
            auto context = MakeContext(held != nullptr ? &view : nullptr);
            BlockStore::GetRequest request(ExtendedObjectId(file, -1), {first, end}, 0, 0, {});
            request.maxBlocks = maxBlocks;
            return BlockStore::LayoutReadHelper::ReadRequestLayout(request, &context);
        });
    }

    // The block's data as the layout finds it (through `held` when given); nothing for a block
    // without data.
    std::optional<std::string> Read(const FileId& file, std::uint32_t block,
                                    const LayoutState* held = nullptr)
    {
        const BlockStore::RequestLayout layout = ReadLayout(file, block, block + 1, 0, held);
        if (layout.layouts.empty())
        {
            return std::nullopt;
        }
        const BlockStore::BlockLayout& found = layout.layouts.front();
        const std::optional<std::string> object = StoredObject(found.physId);
        EXPECT_TRUE(object.has_value()) << "the layout names a missing object";
        if (!object || found.offset + found.size > object->size() ||
            found.size < BlockStore::BlockBuffer::AuxBufferSize)
        {
            return std::string("<bad record>");
        }
        return object->substr(found.offset + BlockStore::BlockBuffer::AuxBufferSize,
                              found.size - BlockStore::BlockBuffer::AuxBufferSize);
    }

    std::optional<std::string> StoredObject(const boost::uuids::uuid& physId)
    {
        return objects.Storage().Get(StandInObjectStore::DefaultBucket, Key(physId));
    }

    void StoreObject(const boost::uuids::uuid& physId, const std::string& bytes)
    {
        objects.Storage().Put(StandInObjectStore::DefaultBucket, Key(physId), MemRange(bytes));
    }

    static std::string Key(const boost::uuids::uuid& physId)
    {
        return "prefix/" + boost::uuids::to_string(physId);
    }

    // Every stored collection marker, in the store's order.
    std::vector<LayoutObjectRecord> Markers()
    {
        return Run([&] {
            std::vector<LayoutObjectRecord> records;
            const auto iterator =
                store.Store().GetIterator(KeyRangeQuery(kv->MakeScanRange(ConstTuple())));
            for (; iterator->IsValid(); iterator->MoveNext())
            {
                if (!kv->IsObjectRecordKey(iterator->GetKey()))
                {
                    continue;
                }
                records.push_back(kv->ParseObjectRecord(iterator->GetKey(), iterator->GetValue()));
            }
            return records;
        });
    }

    // Short names of objects for summaries: "o1", "o2", ... in order of creation.
    std::string Name(const boost::uuids::uuid& physId)
    {
        const auto [position, added] = names.try_emplace(physId, "");
        if (added)
        {
            position->second = "o" + std::to_string(names.size());
        }
        return position->second;
    }

    // "data:o1", "descr:o2#3", "nil", "-" (uninitialised); `current` names the object "new".
    std::string Summary(const Pointer& pointer, const boost::uuids::uuid& current = {})
    {
        const std::string object = pointer.physId == current && !current.is_nil()
                                       ? std::string("new")
                                       : Name(pointer.physId);
        switch (pointer.type)
        {
        case Pointer::Type::Data:
            return "data:" + object;
        case Pointer::Type::Descriptor:
            return "descr:" + object + "#" + std::to_string(pointer.descr.index);
        case Pointer::Type::Nil:
            return "nil";
        default:
            return "-";
        }
    }

    // "L2@0[0:descr:o1#0 1:descr:new#1]" per descriptor, separated by spaces; stored slots only.
    std::string Summary(const std::vector<Descriptor>& descriptors,
                        const boost::uuids::uuid& current)
    {
        std::ostringstream text;
        for (const Descriptor& descriptor : descriptors)
        {
            if (text.tellp() > 0)
            {
                text << ' ';
            }
            text << 'L' << int(descriptor.GetLevel()) << '@' << descriptor.GetStartBlock() << '[';
            bool first = true;
            for (std::size_t slot = 0; slot < descriptor.GetPointerCount(); ++slot)
            {
                const Pointer& pointer = descriptor.GetPointers()[slot];
                if (pointer.IsUninitialized())
                {
                    continue;
                }
                text << (first ? "" : " ") << slot << ':' << Summary(pointer, current);
                first = false;
            }
            text << ']';
        }
        return text.str();
    }

    // The descriptors of a stored object.
    static std::vector<Descriptor> ParseObject(const std::string& bytes)
    {
        ObjectLayout::ObjectSerializer::LayoutDescriptors descriptors;
        ObjectLayout::ObjectSerializer::Deserialize(ObjectLayout::SerializationContext(),
                                                    MemRange(bytes), descriptors, 0);
        return descriptors;
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V11};
    MetadataTest::ManagerStore store{FilespaceVersion::V11};
    std::unique_ptr<ObjectLayout::LayoutKvHelperBase> kv =
        CreateLayoutKvHelper(FilespaceVersion::V11);
    std::unique_ptr<FileLayoutManagerBase> manager =
        CreateFileLayoutManager(store.client.actor, 5, *kv, FilespaceVersion::V11);
    StandInObjectStore objects{store.system};
    StandInAccessor accessor{objects.GetActor()};
    BlockStore::DescriptorCache cache;
    BlockStore::LogStorePerformance performance;
    BlockStore::BlockVersions lastVersions;
    // Copied into every context, as the log store of a migrated filespace does.
    std::optional<BlockStore::LayoutUpgrader> upgrader;

private:
    std::uint64_t operations = 0;
    std::map<boost::uuids::uuid, std::string> names;
    std::set<FileId> files;
};

} // namespace LayoutTest
