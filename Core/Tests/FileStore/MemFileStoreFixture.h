#pragma once

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/SecureString.h"
#include "FileStore/MemFileStore/MemFileStore.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// An in-memory file store with 256 KiB segments, as in-memory filespaces make it, on a test actor
// system; every call goes through the actor as a method call from the test thread.
class MemFileStoreFixture : public ::testing::Test
{
protected:
    static constexpr std::uint64_t SegmentSize = 262144;

    template <typename Method, typename... Args>
    auto Call(Method method, Args&&... args)
    {
        return ActorsTest::Call(system, store, method, std::forward<Args>(args)...);
    }

    // Reads with a buffer of `size` bytes, each first set to `fill`; the buffer's whole content
    // comes back, with `*length` the length of the range Get returned. Fails the test when the
    // range does not start at the buffer's data.
    std::vector<char> ReadBuffer(const INodeId& id, std::uint64_t offset, std::size_t size,
                                 std::size_t* length, char fill = '\x5a')
    {
        std::vector<char> bytes(size, fill);
        BasicMutableBuffer buffer(bytes.data(), bytes.size());
        const MemRange range = Call(&FileStore::FileStoreBase::Get, id, &buffer, offset,
                                    SecureString(), FileStore::RequestOptions());
        EXPECT_EQ(range.GetBegin(), bytes.data());
        *length = range.GetSize();
        return bytes;
    }

    // The bytes Get returns for [offset, offset + size).
    std::vector<char> Read(const INodeId& id, std::uint64_t offset, std::size_t size)
    {
        std::size_t length = 0;
        std::vector<char> bytes = ReadBuffer(id, offset, size, &length);
        bytes.resize(length);
        return bytes;
    }

    FileStore::FileStoreBase::PutOutcome Write(const INodeId& id, std::uint64_t offset,
                                               const std::vector<char>& bytes,
                                               FileStore::RequestOptions options = {})
    {
        return Call(&FileStore::FileStoreBase::Put, id, MemRange(bytes.data(), bytes.size()),
                    offset, SecureString(), options);
    }

    // The file's size, or -1 as uint64 when it has no record.
    std::uint64_t SizeOf(const INodeId& id)
    {
        FileMetadata metadata;
        return Call(&FileStore::FileNodeManagerBase::GetFileMetadata, id, &metadata)
                   ? metadata.size
                   : ~std::uint64_t{0};
    }

    std::uint64_t AllocatedSegments()
    {
        return ActorsTest::RunInActor<FileStore::MemFileStore>(
            system, store,
            [](FileStore::MemFileStore& memStore) { return memStore.GetAllocatedSegmentCount(); });
    }

    TestActorSystem system;
    ActorRef store = system.CreateActorOf(system.GetDefaultDispatcher(), "MemFileStore", [] {
        return std::make_unique<FileStore::MemFileStore>(SegmentSize);
    });
};
