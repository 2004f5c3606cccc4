#include "Metadata/FileSystemManagerTestSupport.h"
#include "Metadata/KvHelpers/NameIv.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/V4/FileSystemManager.h"

#include <boost/uuid/nil_generator.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace V4FileSystemManagerTestLocal {

using namespace MetadataTest;

namespace {

using Type = FsEntry::Type;

// What one committed batch held: the keys it puts and deletes (the last operation of a key
// counts, as the store applies it), each in key order, and the ranges declared held.
struct Commit
{
    std::vector<std::string> puts;
    std::vector<std::string> deletes;
    std::vector<TupleRange> ranges;
};

// The store the manager writes through: every committed batch is kept as a Commit, then handed
// to the real store.
class CommitRecorder final : public TupleKeyStore
{
public:
    class Batch final : public TupleWriteBatch
    {
    public:
        explicit Batch(std::shared_ptr<TupleWriteBatch> inner)
            : inner(std::move(inner))
        {}
        void Put(const ConstTuple& key, const ConstTuple& value) override
        {
            inner->Put(key, value);
            last[Hex(key)] = true;
        }
        void Delete(const ConstTuple& key) override
        {
            inner->Delete(key);
            last[Hex(key)] = false;
        }
        void Visit(const Visitor& visitor) const override { inner->Visit(visitor); }
        std::uint64_t GetSize() const override { return inner->GetSize(); }
        void AddRange(const TupleRange& range) override
        {
            ranges.push_back(range);
            inner->AddRange(range);
        }
        void DeleteRange(const TupleRange& range) override { inner->DeleteRange(range); }

        std::shared_ptr<TupleWriteBatch> inner;
        std::vector<TupleRange> ranges;
        // Key to whether its last operation is a put.
        std::map<std::string, bool> last;
    };

    explicit CommitRecorder(TupleKeyStore& inner)
        : inner(inner)
    {}

    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        return std::make_shared<Batch>(inner.CreateWriteBatch());
    }
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        const auto& mine = dynamic_cast<Batch&>(*batch);
        ::V4FileSystemManagerTestLocal::Commit commit;
        commit.ranges = mine.ranges;
        for (const auto& [key, put] : mine.last)
        {
            (put ? commit.puts : commit.deletes).push_back(key);
        }
        inner.Commit(mine.inner);
        commits.push_back(std::move(commit));
    }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override
    {
        return inner.GetIterator(query);
    }
    void Flush() override { inner.Flush(); }

    std::vector<::V4FileSystemManagerTestLocal::Commit> commits;

private:
    TupleKeyStore& inner;
};

// The forward value's fields, still encrypted.
struct StoredFields
{
    std::string name;
    FileId id;
    std::uint8_t type = 0;
    std::string wrappedKey;
    std::string target;
    bool shared = false;
};

// The world's manager replaced by the version-4 manager over a CommitRecorder.
class V4FileSystemManagerTest : public ::testing::Test
{
protected:
    V4FileSystemManagerTest()
    {
        world.OnOwner([this] {
            world.manager->Stop();
            recorder = std::make_unique<CommitRecorder>(world.store.Store());
            world.manager = std::make_unique<V4::FileSystemManager>(
                *recorder, world.procedures, world.store.client.node, -1, world.context.get(),
                world.store.helper.get(), world.attributes.get(), nullptr);
            world.manager->Start(nullptr);
        });
    }

    StoredFields Fields(const Tuple& value) const
    {
        StoredFields fields;
        MutableBuffer name;
        MutableBuffer key;
        MutableBuffer target;
        world.store.Helper().GetFwdHelper().ParseValue(
            value, V4::FwdEntryCryptoFields(&name, &fields.id, &fields.type, &key, &target,
                                            &fields.shared));
        fields.name = Text(name);
        fields.wrappedKey = Text(key);
        fields.target = Text(target);
        return fields;
    }

    // The name IV of name under the root, from its key alone.
    std::string RootIv(const std::string& name)
    {
        return MakeNameIv(
            world.OnOwner([&] { return world.context->ComputeNameHmac(name, RootFwdKey()); })
                .GetMemRange());
    }

    std::string Decrypt(const std::string& bytes, const SecureString& key, const std::string& iv)
    {
        return world.OnOwner([&] { return world.context->DecryptBlob(Bytes(bytes), {key, iv}); });
    }

    ScopedKeyStackVersion keyStack{MakeKeyStackVersion(FilespaceVersion::V4)};
    ScopedFilespaceVersion filespace{FilespaceVersion::V4};
    const FileId Root = FileId::Root();
    // Before the world: the manager writes through it until the world stops it.
    std::unique_ptr<CommitRecorder> recorder;
    FsManagerWorld world{FilespaceVersion::V4};
};

// Name and entry key under the parent's key, the target under the entry's own, all with the name
// IV of the record's key; a rename writes every one of them anew and keeps id, type and flag.
TEST_F(V4FileSystemManagerTest, TheRecordsFieldsOpenWithTheParentsAndTheEntrysKeyUnderTheNameIv)
{
    const FsManager::EntryKey link = world.Create(Type::Link, Root, "old", "/to/target");
    EXPECT_EQ(link.linkId, link.fileId);
    world.OnOwner([&] { world.manager->ShareGranted(link.linkId, boost::uuids::nil_uuid()); });

    std::optional<StoredFields> previous;
    for (const char* name : {"old", "renamed"})
    {
        SCOPED_TRACE(name);
        if (std::string(name) != "old")
        {
            world.Move(Root, "old", Root, name);
            EXPECT_TRUE(world.FwdRecord(Root, "old").second.IsEmpty());
        }
        const StoredFields fields = Fields(world.FwdRecord(Root, name).second);
        const std::string iv = RootIv(name);
        EXPECT_EQ(Decrypt(fields.name, RootFwdKey(), iv), name);
        const std::string key = Decrypt(fields.wrappedKey, RootFwdKey(), iv);
        EXPECT_EQ(key, std::string(link.fwdKey.data(), link.fwdKey.size()));
        EXPECT_EQ(Decrypt(fields.target, link.fwdKey, iv), "/to/target");
        EXPECT_EQ(fields.id, link.fileId);
        EXPECT_EQ(fields.type, static_cast<std::uint8_t>(Type::Link));
        EXPECT_TRUE(fields.shared);
        if (previous)
        {
            EXPECT_NE(fields.name, previous->name);
            EXPECT_NE(fields.wrappedKey, previous->wrappedKey);
            EXPECT_NE(fields.target, previous->target);
        }
        previous = fields;
    }
}

// The id generator may commit beside a creation: the entry's batch is the one with its record.
TEST_F(V4FileSystemManagerTest, ADirectorysCreationHoldsItsChildrensRangeAndAFilesDoesNot)
{
    for (const Type type : {Type::File, Type::Directory})
    {
        SCOPED_TRACE(static_cast<int>(type));
        recorder->commits.clear();
        const FsManager::EntryKey created =
            world.Create(type, Root, "entry" + std::to_string(static_cast<int>(type)));
        const std::string key =
            Hex(world.FwdRecord(Root, "entry" + std::to_string(static_cast<int>(type))).first);
        std::vector<TupleRange> ranges;
        int withRecord = 0;
        for (const Commit& commit : recorder->commits)
        {
            ranges.insert(ranges.end(), commit.ranges.begin(), commit.ranges.end());
            if (std::find(commit.puts.begin(), commit.puts.end(), key) != commit.puts.end())
            {
                ++withRecord;
                EXPECT_EQ(commit.puts, std::vector<std::string>{key});
                EXPECT_TRUE(commit.deletes.empty());
                EXPECT_EQ(commit.ranges.size(), type == Type::Directory ? 1u : 0u);
            }
        }
        EXPECT_EQ(withRecord, 1);
        if (type == Type::Directory)
        {
            const TupleRange children = NodeKvHelper::FwdBase::MakeDirEntriesRange(created.fileId);
            ASSERT_EQ(ranges.size(), 1u);
            EXPECT_EQ(Hex(ranges[0].begin), Hex(children.begin));
            EXPECT_EQ(Hex(ranges[0].end), Hex(children.end));
        }
        else
        {
            EXPECT_TRUE(ranges.empty());
        }
    }
}

// Each move is one commit: the same name rewrites the value only, a rename deletes the old key,
// and a replaced entry's deletion (its children's too) goes into the move's own batch.
TEST_F(V4FileSystemManagerTest, EveryMoveIsOneBatch)
{
    world.Create(Type::File, Root, "moved");
    const FsManager::EntryKey replaced = world.Create(Type::Directory, Root, "target");
    world.Create(Type::File, replaced.fileId, "inside");
    const std::string movedKey = Hex(world.FwdRecord(Root, "moved").first);
    const std::string targetKey = Hex(world.FwdRecord(Root, "target").first);
    const std::string insideKey = Hex(world.FwdRecord(replaced.fileId, "inside").first);

    recorder->commits.clear();
    world.Move(Root, "moved", Root, "/elsewhere/moved");
    ASSERT_EQ(recorder->commits.size(), 1u);
    EXPECT_EQ(recorder->commits[0].puts, std::vector<std::string>{movedKey});
    EXPECT_TRUE(recorder->commits[0].deletes.empty());

    recorder->commits.clear();
    FileSystemManagerBase::MoveEntryParams params;
    params.srcParentId = Root;
    params.dstParentId = Root;
    params.srcName = "moved";
    params.dstName = "target";
    params.replacedId = replaced.fileId;
    params.replacedType = Type::Directory;
    world.OnOwner([&] { world.manager->MoveEntry(params); });
    ASSERT_EQ(recorder->commits.size(), 1u);
    EXPECT_EQ(recorder->commits[0].puts, std::vector<std::string>{targetKey});
    std::vector<std::string> deleted{movedKey, insideKey};
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(recorder->commits[0].deletes, deleted);
    EXPECT_EQ(world.Names(Root), std::vector<std::string>{"target"});
}

// The name HMAC is taken of the name with its ill-formed UTF-8 replaced: such names meet under
// one key, and a lookup by the one finds the entry made under the other.
TEST_F(V4FileSystemManagerTest, NamesDifferingOnlyInIllFormedUtf8ShareOneRecord)
{
    const FsManager::EntryKey created = world.Create(Type::File, Root, "bad\xff name");
    EXPECT_EQ(Hex(world.FwdRecord(Root, "bad\xfe name").first),
              Hex(world.FwdRecord(Root, "bad\xff name").first));
    const std::optional<FileId> found = world.OnOwner([&]() -> std::optional<FileId> {
        FileId id;
        std::string stored;
        if (!world.manager->TryGetEntryInfoByName(Root, "bad\xc0 name", &stored, nullptr, &id,
                                                  nullptr, nullptr))
        {
            return std::nullopt;
        }
        EXPECT_EQ(stored, "bad\xff name");
        return id;
    });
    EXPECT_EQ(found, created.fileId);
}

} // namespace
} // namespace V4FileSystemManagerTestLocal
