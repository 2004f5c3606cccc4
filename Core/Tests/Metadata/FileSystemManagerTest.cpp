/*
 * Runs the filespace managers of versions 4, 10 and 11 through the same scenarios, each over LMDB
 * and over a store without it. The fixture sets the versions, opens the store and builds a world
 * that holds the manager, its keys and the records; calls to the manager's file operations go
 * through world.OnOwner. Many tests take a snapshot with world.Records() before a call and compare
 * it afterwards, so a refused or failed operation must leave keys and values alike. Where a result
 * has to come from the records themselves, world.ForgetKeys() is called before reading again. A
 * last test, outside the fixture, checks which manager class the factory makes for a version.
 */
#include "Metadata/V10/FileSystemManager.h"

#include "Common/Profile/ProfilerRegistry.h"
#include "Common/ThrownMessage.h"
#include "Crypto/CryptoException.h"
#include "KeyStore/Common/TupleWriteBatch.h"
#include "Metadata/FileMetadataTemplate.h"
#include "Metadata/FileSystemManagerTestSupport.h"
#include "Metadata/KvHelpers/NodeRefHelper.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/V3/FileSystemManager.h"
#include "Metadata/V4/FileSystemManager.h"

#include <boost/uuid/nil_generator.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemManagerTestLocal {

using namespace MetadataTest;

namespace {

using Type = FsEntry::Type;
using MoveParams = FileSystemManagerBase::MoveEntryParams;

// What a lookup by name answers: the stored name, ids and type; nullopt when nothing is found.
struct Found
{
    std::string name;
    // Equal to fileId for entries the version 4 and 10 managers create. From version 11 on the two
    // differ, unless the caller gave an explicit id, which then serves as both.
    LinkId linkId;
    FileId fileId;
    Type type{};
};

// The store's own batches behind ones that cannot check a key at the commit, as a store other
// than the metadata store's hands out.
class UncheckedBatch final : public TupleWriteBatch
{
public:
    explicit UncheckedBatch(std::shared_ptr<TupleWriteBatch> inner)
        : inner(std::move(inner))
    {}

    void Put(const ConstTuple& key, const ConstTuple& value) override { inner->Put(key, value); }
    void Delete(const ConstTuple& key) override { inner->Delete(key); }
    void Visit(const Visitor& visitor) const override { inner->Visit(visitor); }
    std::uint64_t GetSize() const override { return inner->GetSize(); }
    void AddRange(const TupleRange& range) override { inner->AddRange(range); }
    void DeleteRange(const TupleRange& range) override { inner->DeleteRange(range); }

    // The batch the wrapped store made itself. It is public so that UncheckedBatchStore::Commit
    // can take it out again and hand that store a batch of its own kind.
    const std::shared_ptr<TupleWriteBatch> inner;
};

// Passes reads, commits and flushes on to a borrowed store, which must outlive it; only the
// batches are wrapped. A manager over it works on the same records as one over the store itself,
// so the two can be compared on one set of entries.
class UncheckedBatchStore final : public TupleKeyStore
{
public:
    explicit UncheckedBatchStore(TupleKeyStore& store)
        : store(store)
    {}

    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        return std::make_shared<UncheckedBatch>(store.CreateWriteBatch());
    }
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        // The cast is not checked at run time, so a batch committed here must have come from
        // CreateWriteBatch of this class. Passing the inner batch on matters too: the wrapped
        // store gets back what it made, not the wrapper.
        store.Commit(static_cast<UncheckedBatch&>(*batch).inner);
    }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override
    {
        return store.GetIterator(query);
    }
    void Flush() override { store.Flush(); }

private:
    TupleKeyStore& store;
};

// Filespace version, and whether the store is on LMDB.
using Backend = std::tuple<FilespaceVersion, bool>;

// Holds what each scenario needs and wraps the manager's calls in short helpers. The order of the
// data members is part of its working, since they are built from top to bottom and destroyed from
// bottom to top.
class FileSystemManagerTest : public ::testing::TestWithParam<Backend>
{
protected:
    // The four out-values are filled inside the owner call and copied out as one Found. A record
    // whose name does not match its key is not reported as nullopt: the CryptoException passes
    // through to the caller, and the damaged-record tests rely on that difference.
    std::optional<Found> Lookup(const LinkId& parent, const std::string& name)
    {
        return world.OnOwner([&]() -> std::optional<Found> {
            Found found;
            if (!world.manager->TryGetEntryInfoByName(parent, name, &found.name, &found.linkId,
                                                      &found.fileId, &found.type, nullptr))
            {
                return std::nullopt;
            }
            return found;
        });
    }

    // Parent and name by id; nullopt when the entry has no backward record.
    std::optional<std::pair<FileId, std::string>> ById(const LinkId& id)
    {
        return world.OnOwner([&]() -> std::optional<std::pair<FileId, std::string>> {
            FileId parent;
            std::string name;
            if (!world.manager->TryGetEntryInfo(id, FsEntryHints(), &parent, &name))
            {
                return std::nullopt;
            }
            return std::make_pair(parent, name);
        });
    }

    std::vector<std::string> Names(const LinkId& directory) { return world.Names(directory); }

    // Leaving replaced at its default names no entry to be replaced; replacedType then stays at
    // File. Errors of the move come out of this helper unchanged, so tests can catch them around
    // it.
    void Move(const LinkId& srcParent, const std::string& srcName, const LinkId& dstParent,
              const std::string& dstName, const LinkId& replaced = LinkId(),
              Type replacedType = Type::File)
    {
        MoveParams params;
        params.srcParentId = srcParent;
        params.dstParentId = dstParent;
        // The source name is given as a path although the entry was created under the bare name,
        // so every move here also needs the manager to use the last part alone. For "old" it gets
        // "/some/path/old" and must find "old" under srcParent. The destination name is passed
        // bare.
        params.srcName = "/some/path/" + srcName;
        params.dstName = dstName;
        params.replacedId = replaced;
        params.replacedType = replacedType;
        world.OnOwner([&] { world.manager->MoveEntry(params); });
    }

    // First is the record's key, second its value. Tests build damaged stores from these by
    // putting one entry's value under another entry's key.
    std::pair<Tuple, Tuple> FwdRecord(const LinkId& parent, const std::string& name)
    {
        return world.FwdRecord(parent, name);
    }

    // Writes the record as given, without going through the manager, so nothing checks that key
    // and value belong together.
    void Put(const Tuple& key, const Tuple& value) { world.Put(key, value); }

    static FilespaceVersion Version() { return std::get<0>(GetParam()); }
    // Decides the expected numbers in most counts below: an entry made by versions 4 and 10 has
    // two records, forward and backward, and one made by version 11 has a link record as well.
    bool V11() const { return Version() >= FilespaceVersion::V11; }

    // The two versions are set before Root is read and before world is built, because members are
    // initialised in the order they are declared. Moving either below world would build the
    // manager and its keys under whatever version was set before.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{Version()};
    // The reserved ids depend on the key stack: read after it is set.
    const FileId Root = FileId::Root();
    // Declared ahead of world so that it is destroyed after it: the LMDB store is opened inside
    // this folder and handed to world, which has to be gone before its folder is.
    ScopedTempFolder folder;
    FsManagerWorld world{Version(), std::get<1>(GetParam()) ? OpenLmdb(folder.Path()) : nullptr};
};

// Combine pairs each of the three versions with both values of the flag, so each TEST_P below runs
// six times.
INSTANTIATE_TEST_SUITE_P(Backends, FileSystemManagerTest,
                         ::testing::Combine(::testing::Values(FilespaceVersion::V4,
                                                              FilespaceVersion::V10,
                                                              FilespaceVersion::V11),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             // googletest takes only letters, digits and underscores in these
                             // names and wants each to be unique, so the version and the store are
                             // joined without a separator. The two parts together tell all six
                             // instances apart.
                             return "V" + std::to_string(std::get<0>(info.param).GetValue()) +
                                    (std::get<1>(info.param) ? "Lmdb" : "Memory");
                         });

// Makes one entry of each type in the root and again in a directory, then finds it by name, by id
// and by link target. Doing this at two levels shows that keys also work one step down, where the
// parent is an ordinary entry.
TEST_P(FileSystemManagerTest, EachTypeIsFoundByIdAndByNameAfterCreation)
{
    const FsManager::EntryKey dir = world.Create(Type::Directory, Root, "Docs");
    for (const LinkId& parent : {Root, dir.linkId})
    {
        SCOPED_TRACE(parent.ToString());
        for (const Type type : {Type::File, Type::Directory, Type::Link, Type::DataStream})
        {
            // "Entry " is six characters long, so substr(6) below keeps the number and the
            // accented letter, and "Entry 2 é" is looked up as "ENTRY 2 é". One of the four types
            // must have the number 2, because the last line of this test looks that name up.
            const std::string name = "Entry " + std::to_string(static_cast<int>(type)) + " é";
            const FsManager::EntryKey created = world.Create(
                type, parent, name,
                type == Type::Link ? std::optional<std::string>("../target") : std::nullopt);
            EXPECT_EQ(created.type, type);
            EXPECT_EQ(created.fwdKey.size(), 32u);
            EXPECT_EQ(created.linkId == created.fileId, !V11());

            // The name HMAC folds letter case: the stored name comes back as written.
            const std::optional<Found> found = Lookup(parent, "ENTRY " + name.substr(6));
            ASSERT_TRUE(found);
            EXPECT_EQ(found->name, name);
            EXPECT_EQ(found->linkId, created.linkId);
            EXPECT_EQ(found->fileId, created.fileId);
            EXPECT_EQ(found->type, type);

            EXPECT_EQ(ById(created.linkId), std::make_pair(FileId(parent), name));
            world.OnOwner([&] {
                // Preset so that a write can be seen: for a type other than Link the call still
                // succeeds and must replace this text with an empty string.
                std::string target = "unset";
                EXPECT_TRUE(world.manager->TryGetLinkTarget(created.linkId, &target));
                EXPECT_EQ(target, type == Type::Link ? "../target" : "");
                EXPECT_EQ(world.manager->GetParentId(created.linkId), parent);
            });

            // Asks for the one key built from this file id and link id, so it counts either one or
            // none whatever else is in the store.
            const auto linkRecord = world.Records().count(
                TupleBytes(NodeKvHelper::NodeRefHelper::MakeKey(created.fileId, created.linkId)));
            EXPECT_EQ(linkRecord, V11() ? 1u : 0u) << "link record from version 11 on";
        }
    }
    EXPECT_FALSE(Lookup(Root, "absent"));
    // No entry was given this id, so there is no backward record to answer from. The same id
    // serves below for the link target, which must stay untouched when the call answers false, and
    // for the parent access check.
    EXPECT_FALSE(ById(FileId(NodeId(5u), 77)));
    world.OnOwner([&] {
        std::string target = "unchanged";
        EXPECT_FALSE(world.manager->TryGetLinkTarget(FileId(NodeId(5u), 77), &target));
        EXPECT_EQ(target, "unchanged");
    });
    EXPECT_EQ(Names(dir.linkId).size(), 4u);
    world.OnOwner([&] { EXPECT_TRUE(world.manager->HasAccessToParent(dir.linkId)); });
    world.OnOwner([&] { EXPECT_FALSE(world.manager->HasAccessToParent(FileId(NodeId(5u), 77))); });

    // Read again through a cold key chain: everything opens from the records alone.
    world.ForgetKeys();
    EXPECT_TRUE(Lookup(dir.linkId, "entry 2 é"));
}

// Drives two managers over one store through the same names: one lets the commit refuse a taken
// name, the other looks the name up first. Both must give the same message and leave the records
// as they were.
TEST_P(FileSystemManagerTest, ACreationRefusingATakenNameRefusesItAndWritesNothing)
{
    ASSERT_TRUE(world.manager->RefusesTakenNames());
    // The same manager over a store whose batches cannot check the name: it looks it up first.
    UncheckedBatchStore unchecked(world.store.Store());
    // Shares the procedures, context, helper and attributes of world with the first manager; the
    // store wrapper is what sets the two apart. It has to be started here and stopped at the end
    // by hand, as world does not know of it.
    const std::unique_ptr<FileSystemManagerBase> lookingUp = MakeFileSystemManager(
        Version(), unchecked, world.procedures, world.store.client.node, -1, world.context.get(),
        world.store.helper.get(), world.attributes.get(), nullptr);
    world.OnOwner([&] { lookingUp->Start(nullptr); });

    world.Create(Type::File, Root, "file");
    world.Create(Type::Directory, Root, "dir");
    world.Create(Type::Link, Root, "link", std::string("file"));
    struct Case
    {
        const char* name;
        const char* outcome;
        // Makes the name while the batch is filled, after any look-up.
        bool madeBetween;
    };
    // "LINK" differs in case from the entry "link" made above, so it is taken because names are
    // compared without regard to case. A link in the way gives the same message as a file.
    const std::vector<Case> cases = {
        {"free", "ok", false},
        {"file", "There is a file already present.", false},
        {"dir", "There is a directory already present.", false},
        {"LINK", "There is a file already present.", false},
        {"raced", "There is a file already present.", true},
    };
    for (FileSystemManagerBase* manager : {world.manager.get(), lookingUp.get()})
    {
        const bool atCommit = manager == world.manager.get();
        SCOPED_TRACE(atCommit ? "checked at the commit" : "looked up");
        for (const Case& item : cases)
        {
            // Version 4 takes no data record into the entry's batch: nothing of the caller's
            // runs while it is filled.
            if (item.madeBetween && (!atCommit || Version() == FilespaceVersion::V4))
            {
                // The manager that looks names up has done so before the batch is filled, so a
                // name made in between is a case for the check at the commit alone.
                continue;
            }
            SCOPED_TRACE(item.name);
            // The taken names are the three made above; the others are new for each manager.
            const bool taken = std::string(item.outcome) != "ok" && !item.madeBetween;
            // "file" is used as it stands, while "free" becomes "free-1" for the first manager and
            // "free-2" for the second. Without the suffix the entry the first pass leaves behind
            // would make the name taken in the second.
            const std::string name =
                taken ? std::string(item.name) : item.name + std::string(atCommit ? "-1" : "-2");
            const std::map<std::string, std::string> before = world.Records();
            CreateEntryParams params;
            params.type = Type::File;
            params.parentId = Root;
            params.name = name;
            params.refuseTakenName = true;
            FsManager::EntryKey theirs;
            if (item.madeBetween)
            {
                // Called while the outer Create fills its batch, and therefore already inside the
                // owner call, which is why it uses the manager directly. The inner creation does
                // not ask for refusal and is committed first, so the outer commit meets a name
                // that was free when it began.
                params.addToBatch = [&](const std::shared_ptr<TupleWriteBatch>&,
                                        const FsManager::EntryKey&) {
                    CreateEntryParams other;
                    other.type = Type::File;
                    other.parentId = Root;
                    other.name = name;
                    theirs = world.manager->Create(other);
                };
            }
            std::string outcome = "ok";
            world.OnOwner([&] {
                try
                {
                    manager->Create(params);
                }
                catch (const std::exception& error)
                {
                    // A cross-cast that gives null when the exception is not a wrapper. The
                    // message of a wrapped one is taken from GetWhat, so both kinds can be
                    // compared with the plain text in the table.
                    const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
                    outcome = wrapper != nullptr ? wrapper->GetWhat() : error.what();
                }
            });
            EXPECT_EQ(outcome, item.outcome);
            const std::map<std::string, std::string> after = world.Records();
            if (item.madeBetween)
            {
                // Theirs alone: forward and backward records and, from version 11, the link
                // record.
                EXPECT_EQ(after.size(), before.size() + (V11() ? 3u : 2u));
                const std::optional<Found> found = Lookup(Root, name);
                ASSERT_TRUE(found);
                EXPECT_EQ(found->fileId, theirs.fileId);
            }
            else if (std::string(item.outcome) == "ok")
            {
                EXPECT_TRUE(Lookup(Root, name));
            }
            else
            {
                // Compares keys and values, not just the number of records, so an existing entry
                // that was written over would show here as well.
                EXPECT_EQ(after, before);
            }
        }
    }
    world.OnOwner([&] { lookingUp->Stop(); });
}

// Makes two directories, one before profiling is switched on and one after, and expects the
// directory profiler to have counted one. The version 11 manager's profilers carry no version in
// their names, unlike those of versions 4 and 10.
TEST_P(FileSystemManagerTest, CreationsAreTimedByTypeWhileProfilingIsOn)
{
    const std::string prefix = V11() ? "FileSystemManager::Create"
                               : Version() == FilespaceVersion::V4
                                   ? "V4::FileSystemManager::Create"
                                   : "V10::FileSystemManager::Create";
    Profiler* dirs = ProfilerRegistry::Instance().GetProfiler(prefix + "Dir");
    Profiler* links = ProfilerRegistry::Instance().GetProfiler(prefix + "Link");
    // The registry is shared by the whole process and other tests may have counted already, so
    // only the difference from here on is compared.
    const std::uint64_t dirsBefore = dirs->GetCount();
    const std::uint64_t linksBefore = links->GetCount();
    world.Create(Type::Directory, Root, "unmeasured");
    {
        SetProfilingEnabled(true);
        // A shared_ptr calls its deleter even when it holds null, which a unique_ptr would not do.
        // Profiling is thus switched off at the end of the block, and also when a creation throws,
        // so later tests do not run with it on.
        const std::shared_ptr<void> off(nullptr, [](void*) { SetProfilingEnabled(false); });
        world.Create(Type::Directory, Root, "measured");
        world.Create(Type::Link, Root, "link", "target");
    }
    EXPECT_EQ(dirs->GetCount() - dirsBefore, 1u);
    EXPECT_EQ(links->GetCount() - linksBefore, 1u);
}

// An id given by the caller, directly or in a template, is used for the link and for the file.
// Equal ids do not spare version 11 the link record, which is still counted once.
TEST_P(FileSystemManagerTest, ExplicitIdsAndTemplatesServeAsBothIds)
{
    CreateEntryParams params;
    params.type = Type::File;
    params.parentId = Root;
    params.name = "explicit";
    params.explicitId = FileId(NodeId(3u), 33);
    const FsManager::EntryKey created =
        world.OnOwner([&] { return world.manager->Create(params); });
    EXPECT_EQ(created.linkId, *params.explicitId);
    EXPECT_EQ(created.fileId, *params.explicitId);
    EXPECT_EQ(world.Records().count(
                  TupleBytes(NodeKvHelper::NodeRefHelper::MakeKey(created.fileId, created.linkId))),
              V11() ? 1u : 0u);

    FileMetadataTemplate copy;
    copy.type = Type::Directory;
    copy.path = "/a/b/copied";
    copy.fileId = FileId(NodeId(3u), 44);
    // Thirty-two bytes, the length the first test expects of a created key. The fixed content lets
    // the checks below tell that the template's key was taken over and no new one was made.
    copy.fwdKey = SecureString(32, 'k');
    if (Version() == FilespaceVersion::V4)
    {
        const auto records = world.Records();
        EXPECT_EQ(ThrownMessage<FilespaceVersionException>([&] {
                      world.OnOwner([&] { world.manager->CreateFromTemplate(copy, Root); });
                  }),
                  "This method should only be used with the latest filespace version.");
        EXPECT_EQ(world.Records(), records);
        return;
    }
    const FsManager::EntryKey fromTemplate =
        world.OnOwner([&] { return world.manager->CreateFromTemplate(copy, Root); });
    EXPECT_EQ(fromTemplate.fwdKey, copy.fwdKey);
    EXPECT_EQ(fromTemplate.linkId, copy.fileId);
    world.ForgetKeys();
    // The cached keys were dropped just before, so this key has to be read back from the written
    // records. The child made next then shows that the directory's key also serves for entries
    // inside it.
    EXPECT_EQ(world.OnOwner([&] { return world.context->GetFwdCryptoKey(copy.fileId); }),
              copy.fwdKey);
    world.Create(Type::File, copy.fileId, "inside");
    EXPECT_TRUE(Lookup(copy.fileId, "inside"));
}

// The records of a new entry made with another file's key are handed back, not written; once
// written they name an entry of their own ids under the name, which opens with that key (the
// key the other file's data is encrypted under). A directory is refused, as are the filespaces
// that cannot.
TEST_P(FileSystemManagerTest, EntryRecordsMadeWithAnotherFilesKeyOpenUnderItOnceWritten)
{
    const FsManager::EntryKey original = world.Create(Type::File, Root, "report");
    CreateEntryParams params;
    params.type = Type::File;
    params.parentId = Root;
    params.name = "report_conflicted";
    const auto records = world.Records();
    if (Version() == FilespaceVersion::V4)
    {
        EXPECT_EQ(ThrownMessage<FilespaceVersionException>([&] {
                      world.OnOwner([&] {
                          world.manager->MakeEntryRecords(params, original.fwdKey, nullptr);
                      });
                  }),
                  "This method should only be used with the latest filespace version.");
        EXPECT_EQ(world.Records(), records);
        return;
    }
    FsManager::EntryKey made;
    const std::vector<KeyValue> entry = world.OnOwner(
        [&] { return world.manager->MakeEntryRecords(params, original.fwdKey, &made); });
    EXPECT_EQ(world.Records(), records);
    EXPECT_FALSE(Lookup(Root, "report_conflicted"));
    // One record fewer than a creation leaves in the store: the backward record is not among them.
    // The index supplies it when the others are put, which is why ById finds the entry further
    // down.
    ASSERT_EQ(entry.size(), V11() ? 2u : 1u);
    EXPECT_NE(made.fileId, original.fileId);
    EXPECT_NE(made.linkId, original.linkId);
    EXPECT_EQ(made.fwdKey, original.fwdKey);

    for (const KeyValue& record : entry)
    {
        Put(record.key, record.value);
    }
    // Without this the key could still come from memory, and the checks below would not show that
    // the records alone lead to it.
    world.ForgetKeys();
    const std::optional<Found> found = Lookup(Root, "report_conflicted");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->linkId, made.linkId);
    EXPECT_EQ(found->fileId, made.fileId);
    EXPECT_EQ(found->type, Type::File);
    EXPECT_EQ(ById(made.linkId), std::make_pair(FileId(Root), std::string("report_conflicted")));
    EXPECT_EQ(world.OnOwner([&] { return world.manager->GetAccessData(made.linkId).key; }),
              original.fwdKey);
    EXPECT_EQ(Lookup(Root, "report")->fileId, original.fileId);

    params.type = Type::Directory;
    params.name = "folder";
    // A fresh snapshot is needed, as the records put above have changed the store since the first
    // one was taken.
    const auto written = world.Records();
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                  world.OnOwner(
                      [&] { world.manager->MakeEntryRecords(params, original.fwdKey, nullptr); });
              }),
              "Only a file or a link is made from a key.");
    EXPECT_EQ(world.Records(), written);
}

// Stores three attributes with different visibility for one file and reads them back through the
// lookup by name. The result is compared as a vector, so order counts too.
TEST_P(FileSystemManagerTest, ALookupByNameBringsTheAttributesThisNodeSees)
{
    const FsManager::EntryKey file = world.Create(Type::File, Root, "tagged");
    world.OnOwner([&] {
        const auto batch = world.store.Store().CreateWriteBatch();
        const auto put = [&](const std::string& name, AttributeVisibility visibility,
                             const std::string& value) {
            batch->Put(world.attributes->MakeAttributeKey({file.fileId, name, visibility}),
                       world.attributes->MakeAttributeValue(file.linkId,
                                                            MemRange(value.data(), value.size())));
        };
        // Of the three visibilities, -1 and this node's own id come back while 2 does not. The
        // test therefore needs the client's node to be something other than 2.
        put("user.colour", -1, "blue");
        put("user.mine", static_cast<AttributeVisibility>(world.store.client.node), "own");
        put("user.theirs", 2, "hidden");
        world.store.Store().Commit(batch);
    });
    const auto attributes = world.OnOwner([&] {
        std::vector<FsEntry::Attrib> found;
        EXPECT_TRUE(world.manager->TryGetEntryInfoByName(Root, "tagged", nullptr, nullptr, nullptr,
                                                         nullptr, &found));
        return found;
    });
    EXPECT_EQ(attributes,
              (std::vector<FsEntry::Attrib>{{"user.colour", "blue"}, {"user.mine", "own"}}));
}

// The attribute names a lookup reads ahead are the caller's and stay so whatever the lookup
// answers; their records reach the caller only for an entry that was found and proven.
TEST_P(FileSystemManagerTest, ALookupKeepsTheReadAheadNamesAndHandsRecordsOnlyForAProvenEntry)
{
    const FsManager::EntryKey file = world.Create(Type::File, Root, "tagged");
    world.OnOwner([&] {
        const auto batch = world.store.Store().CreateWriteBatch();
        const std::string value = "blue";
        batch->Put(world.attributes->MakeAttributeKey({file.fileId, "user.colour", -1}),
                   world.attributes->MakeAttributeValue(file.linkId,
                                                        MemRange(value.data(), value.size())));
        world.store.Store().Commit(batch);
    });
    world.Create(Type::File, Root, "honest");
    world.Create(Type::File, Root, "victim");
    Put(FwdRecord(Root, "victim").first, FwdRecord(Root, "honest").second);

    const std::vector<std::string> names{"user.colour", "user.absent"};
    // Placed in the caller's list before the lookup. Whether it is still there afterwards tells if
    // the lookup handed over any records.
    const KeyValue marker(MakeTuple("marker"), MakeTuple("before"));
    struct Case
    {
        const char* name;
        const char* outcome; // "found", "none" or the message thrown
        std::size_t records; // what the caller holds afterwards
        bool read;
    };
    const std::vector<Case> cases = {
        {"tagged", "found", 1, true},
        {"missing", "none", 1, false},
        {"victim", "HMAC mismatch.", 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NamedAttributeRecords readAhead;
        readAhead.names = names;
        readAhead.records = {marker};
        const auto lookup = [&] {
            return world.OnOwner([&] {
                return world.manager->TryGetEntryInfoByName(Root, c.name, nullptr, nullptr, nullptr,
                                                            nullptr, nullptr, &readAhead);
            });
        };
        // The lookup runs once per case, either inside ThrownMessage or directly. For "victim" the
        // thrown message becomes the outcome; for the others the returned bool is turned into
        // "found" or "none".
        const std::string outcome = std::string(c.outcome) == "HMAC mismatch."
                                        ? ThrownMessage<CryptoException>(lookup)
                                        : (lookup() ? "found" : "none");
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(readAhead.names, names);
        EXPECT_EQ(readAhead.read, c.read);
        // The size is 1 in all three cases, for different reasons: "tagged" gets the record of
        // "user.colour" and none for "user.absent", while the other two keep the marker. The next
        // check compares the first key with the marker's to tell these apart.
        ASSERT_EQ(readAhead.records.size(), c.records);
        EXPECT_EQ(readAhead.records.front().key.ToString() == marker.key.ToString(), !c.read);
    }
}

TEST_P(FileSystemManagerTest, ANameThatDoesNotHashToItsKeyIsAnHmacMismatch)
{
    world.Create(Type::File, Root, "honest");
    world.Create(Type::File, Root, "victim");
    // The honest entry's value under the victim's key: it decrypts, but to the wrong name.
    const auto honest = FwdRecord(Root, "honest");
    const auto victim = FwdRecord(Root, "victim");
    Put(victim.first, honest.second);

    EXPECT_EQ(ThrownMessage<CryptoException>([&] { Lookup(Root, "victim"); }), "HMAC mismatch.");
    EXPECT_EQ(ThrownMessage<CryptoException>([&] {
                  world.OnOwner([&] {
                      // The pair is given to the decrypting method directly, without a lookup in
                      // the store, to show that the check of name against key is made there too.
                      // The cast needs the managers of all tested versions to derive from
                      // FileSystemManagerCommon.
                      auto& manager = static_cast<FileSystemManagerCommon&>(*world.manager);
                      std::string name;
                      manager.TryGetDecryptedEntryInfo(victim.first, honest.second, nullptr,
                                                       nullptr, nullptr, &name);
                  });
              }),
              "HMAC mismatch.");
    // A listing leaves the corrupt row out instead of showing a wrong name.
    EXPECT_EQ(Names(Root), std::vector<std::string>{"honest"});
    EXPECT_TRUE(Lookup(Root, "honest"));
}

// Moves a link to another directory under a new name, then reads name, parent and target back
// after the keys are dropped. A link is used because its record also carries a target that must
// survive the new encryption.
TEST_P(FileSystemManagerTest, ARenameReencryptsEveryFieldAndDecryptsBack)
{
    const FsManager::EntryKey link = world.Create(Type::Link, Root, "old", "/to/target");
    const FsManager::EntryKey dir = world.Create(Type::Directory, Root, "dir");
    const auto before = FwdRecord(Root, "old");

    Move(Root, "old", dir.linkId, "new");
    EXPECT_FALSE(Lookup(Root, "old"));
    const std::optional<Found> found = Lookup(dir.linkId, "new");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "new");
    EXPECT_EQ(found->linkId, link.linkId) << "a move keeps the link id";
    EXPECT_EQ(found->fileId, link.fileId);
    EXPECT_EQ(ById(link.linkId), std::make_pair(FileId(dir.linkId), std::string("new")));
    world.ForgetKeys();
    const auto moved = FwdRecord(dir.linkId, "new");
    EXPECT_NE(moved.second.ToString(), before.second.ToString());
    world.OnOwner([&] {
        std::string target;
        EXPECT_TRUE(world.manager->TryGetLinkTarget(link.linkId, &target));
        EXPECT_EQ(target, "/to/target");
        std::string name;
        FileId parent;
        static_cast<FileSystemManagerCommon&>(*world.manager)
            .TryGetDecryptedEntryInfo(moved.first, moved.second, nullptr, &parent, nullptr, &name);
        EXPECT_EQ(name, "new");
        EXPECT_EQ(parent, dir.linkId);
    });

    // The same name again: the key stays, the record is written over, nothing else appears.
    const auto records = world.Records().size();
    // Case is folded when the name is hashed, so "new" and "NEW" lead to the same record key. The
    // record is replaced in place, and a lookup by the old spelling returns the new one.
    Move(dir.linkId, "new", dir.linkId, "NEW");
    EXPECT_EQ(world.Records().size(), records);
    EXPECT_EQ(Lookup(dir.linkId, "new")->name, "NEW");
}

// The move names the directory alone. Its id stays the same, so two levels of entries below it
// must still be found by their own parents' ids once the keys have been dropped.
TEST_P(FileSystemManagerTest, AMovedDirectoryKeepsItsChildrenReadable)
{
    const FsManager::EntryKey a = world.Create(Type::Directory, Root, "a");
    const FsManager::EntryKey b = world.Create(Type::Directory, a.linkId, "b");
    const FsManager::EntryKey sub = world.Create(Type::Directory, b.linkId, "sub");
    const FsManager::EntryKey file = world.Create(Type::File, sub.linkId, "file");

    Move(a.linkId, "b", Root, "b moved");
    world.ForgetKeys();
    EXPECT_EQ(Names(Root), (std::vector<std::string>{"a", "b moved"}));
    EXPECT_EQ(Names(b.linkId), std::vector<std::string>{"sub"});
    EXPECT_EQ(Lookup(sub.linkId, "file")->fileId, file.fileId);
    EXPECT_EQ(ById(file.linkId), std::make_pair(FileId(sub.linkId), std::string("file")));
    EXPECT_TRUE(Names(a.linkId).empty());
}

// Follows the shared flag through two grants and two revocations. The last argument of
// ShareRevoked says whether this was the last share: with false the flag stays set, with true it
// is cleared.
TEST_P(FileSystemManagerTest, SharedFlagsFollowGrantsAndTheLastRevocation)
{
    const FsManager::EntryKey dir = world.Create(Type::Directory, Root, "shared");
    const boost::uuids::uuid principal = boost::uuids::nil_uuid();
    const auto shared = [&] {
        return world.OnOwner([&] { return world.manager->GetSharedTo(dir.linkId, nullptr); });
    };
    EXPECT_FALSE(shared());
    world.OnOwner([&] { world.manager->ShareGranted(dir.linkId, principal); });
    EXPECT_TRUE(shared());
    const auto records = world.Records();
    world.OnOwner([&] { world.manager->ShareGranted(dir.linkId, principal); });
    world.OnOwner([&] { world.manager->ShareRevoked(dir.linkId, principal, false); });
    EXPECT_EQ(world.Records(), records) << "a set flag and a remaining share write nothing";
    world.OnOwner([&] { world.manager->ShareRevoked(dir.linkId, principal, true); });
    EXPECT_FALSE(shared());
    EXPECT_TRUE(Lookup(Root, "shared")) << "the record is otherwise unchanged";

    world.OnOwner([&] {
        EXPECT_FALSE(world.manager->GetSharedTo(Root, nullptr));
        // A grant for an id that has no entry passes without an exception, whereas asking for the
        // shared flag of that same id throws, as the next check shows.
        world.manager->ShareGranted(FileId(NodeId(5u), 9), principal);
    });
    EXPECT_EQ(ThrownMessage<InvalidKeyException>([&] {
                  world.OnOwner(
                      [&] { world.manager->GetSharedTo(FileId(NodeId(5u), 9), nullptr); });
              }),
              "Invalid key.");
}

// Runs the same steps for both ways of deleting. Each pass makes its own entries under the same
// names, which works because the pass before it has removed them.
TEST_P(FileSystemManagerTest, DeletionRemovesTheRecordAndADirectorysChildrenInOneChange)
{
    // The deletion that finds the entry's records once deletes what DeleteEntry deletes.
    const struct
    {
        const char* name;
        std::function<void(FileSystemManagerBase&, const LinkId&, Type)> remove;
    } deleters[] = {
        {"DeleteEntry", [](FileSystemManagerBase& manager, const LinkId& id,
                           Type type) { manager.DeleteEntry(id, type); }},
        {"DeleteEntryUnlessShared",
         [](FileSystemManagerBase& manager, const LinkId& id, Type type) {
             // False means the entry was not shared and has been deleted. True, seen in the next
             // test, means it was shared and left alone.
             EXPECT_FALSE(manager.DeleteEntryUnlessShared(id, type));
         }},
    };
    for (const auto& [name, remove] : deleters)
    {
        SCOPED_TRACE(name);
        const FsManager::EntryKey dir = world.Create(Type::Directory, Root, "dir");
        const FsManager::EntryKey file = world.Create(Type::File, Root, "file");
        const FsManager::EntryKey child = world.Create(Type::File, dir.linkId, "child");
        world.Create(Type::Directory, dir.linkId, "subdir");

        auto records = world.Records();
        world.OnOwner([&] { remove(*world.manager, file.linkId, Type::File); });
        // The expected difference is two for version 11 as well, although an entry there is
        // created with three records: the link record is not among those this deletion removes.
        auto after = world.Records();
        // Its forward record and the backward record the index keeps for it.
        EXPECT_EQ(records.size() - after.size(), 2u);
        EXPECT_FALSE(Lookup(Root, "file"));

        world.OnOwner([&] { remove(*world.manager, dir.linkId, Type::Directory); });
        EXPECT_FALSE(Lookup(Root, "dir"));
        EXPECT_TRUE(world.OnOwner([&] { return world.manager->QueryDir(dir.linkId); }).empty());
        EXPECT_FALSE(ById(child.linkId)) << "the children's backward records go with them";

        // A second deletion of the same id is an error, not a silent success, for both functions.
        EXPECT_EQ(ThrownMessage<InvalidKeyException>([&] {
                      world.OnOwner([&] { remove(*world.manager, dir.linkId, Type::Directory); });
                  }),
                  "Invalid key.");
    }
}

// Shares a directory that has a child, so a refusal has to leave the entry and its content as they
// are. After the last revocation the same call deletes it.
TEST_P(FileSystemManagerTest, ADeletionThatFindsTheRecordsOnceLeavesASharedEntryWhole)
{
    const FsManager::EntryKey dir = world.Create(Type::Directory, Root, "shared");
    world.Create(Type::File, dir.linkId, "child");
    world.OnOwner([&] { world.manager->ShareGranted(dir.linkId, boost::uuids::nil_uuid()); });
    const auto records = world.Records();
    EXPECT_TRUE(world.OnOwner(
        [&] { return world.manager->DeleteEntryUnlessShared(dir.linkId, Type::Directory); }));
    EXPECT_EQ(world.Records(), records);

    world.OnOwner([&] { world.manager->ShareRevoked(dir.linkId, boost::uuids::nil_uuid(), true); });
    EXPECT_FALSE(world.OnOwner(
        [&] { return world.manager->DeleteEntryUnlessShared(dir.linkId, Type::Directory); }));
    EXPECT_FALSE(Lookup(Root, "shared"));
}

TEST_P(FileSystemManagerTest, AReplacingMoveTakesTheReplacedEntrysPlace)
{
    const FsManager::EntryKey moved = world.Create(Type::File, Root, "moved");
    const FsManager::EntryKey replaced = world.Create(Type::Directory, Root, "target");
    const FsManager::EntryKey inside = world.Create(Type::File, replaced.linkId, "inside");

    // The replaced entry is given by id and type. Its type matters here: it is a directory, so its
    // child must be removed along with it, while the moved file keeps its own id under the name
    // "target".
    Move(Root, "moved", Root, "target", replaced.linkId, Type::Directory);
    EXPECT_EQ(Lookup(Root, "target")->fileId, moved.fileId);
    EXPECT_FALSE(Lookup(Root, "moved"));
    EXPECT_FALSE(ById(inside.linkId)) << "the replaced directory's children go with it";
    EXPECT_FALSE(ById(replaced.linkId));

    // An entry named as its own replacement (a rename that changes letter case) keeps its
    // children.
    const FsManager::EntryKey dir = world.Create(Type::Directory, Root, "dir");
    world.Create(Type::File, dir.linkId, "kept");
    // Source and replacement are the same directory. Were it handled like any other replaced
    // directory, its children would be deleted with the entry that is being renamed.
    Move(Root, "dir", Root, "DIR", dir.linkId, Type::Directory);
    EXPECT_TRUE(Lookup(dir.linkId, "kept"));
}

// Lets a move fail at three points: the source is missing, the destination's keys cannot be had,
// or the source's record is damaged. Each time the store must equal the snapshot, so the replaced
// directory and its child are still there.
TEST_P(FileSystemManagerTest, AFailedMoveLosesNothing)
{
    world.Create(Type::File, Root, "source");
    const FsManager::EntryKey replaced = world.Create(Type::Directory, Root, "replaced");
    world.Create(Type::File, replaced.linkId, "inside");
    const FileId unknownDir(NodeId(5u), 404);
    const auto records = world.Records();

    // The source is missing: "Invalid key.", and the entry it would replace is still there.
    EXPECT_EQ(ThrownMessage<InvalidKeyException>([&] {
                  Move(Root, "absent", Root, "replaced", replaced.linkId, Type::Directory);
              }),
              "Invalid key.");
    EXPECT_EQ(world.Records(), records);

    // The source was read, then the destination's keys cannot be had.
    EXPECT_ANY_THROW(
        Move(Root, "source", unknownDir, "replaced", replaced.linkId, Type::Directory));
    EXPECT_EQ(world.Records(), records);

    // The source's record is damaged (another entry's keys under its name): refused before any
    // write, since re-encrypting garbage keys would lose the entry.
    const auto source = FwdRecord(Root, "source");
    Put(source.first, FwdRecord(Root, "replaced").second);
    // Taken after the damage is done, because the comparison has to be with the damaged store: the
    // refused move must neither repair nor change it.
    const auto damaged = world.Records();
    EXPECT_EQ(ThrownMessage<CryptoException>([&] { Move(Root, "source", Root, "elsewhere"); }),
              "HMAC mismatch.");
    EXPECT_EQ(world.Records(), damaged);
}

// Uses TEST and not the fixture, as the version is passed to the factory directly. The managers
// are made and their class is checked, but they are not started.
TEST(FileSystemManagerFactoryTest, VersionsPickTheirManager)
{
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V11};
    FsManagerWorld world(FilespaceVersion::V11);
    const auto make = [&](FilespaceVersion version) {
        return MakeFileSystemManager(version, world.store.Store(), world.procedures, 1, -1,
                                     world.context.get(), world.store.helper.get(), nullptr,
                                     nullptr);
    };
    // The temporary pointer that make returns lives until the end of the whole statement, so the
    // raw pointer is still valid while it is cast and compared.
    EXPECT_NE(dynamic_cast<V3::FileSystemManager*>(make(FilespaceVersion::V3).get()), nullptr);
    EXPECT_NE(dynamic_cast<V4::FileSystemManager*>(make(FilespaceVersion::V4).get()), nullptr);
    // Version 6 gets the same manager class as version 10.
    for (const FilespaceVersion version : {FilespaceVersion::V6, FilespaceVersion::V10})
    {
        EXPECT_NE(dynamic_cast<V10::FileSystemManager*>(make(version).get()), nullptr);
    }
    // Version 12 and Unknown fall to the class that serves version 11, so a version without a
    // manager of its own gets the newest one here and not an error.
    for (const FilespaceVersion version :
         {FilespaceVersion::V11, FilespaceVersion::V12, FilespaceVersion::Unknown})
    {
        EXPECT_NE(dynamic_cast<FileSystemManager*>(make(version).get()), nullptr);
    }
}

} // namespace
} // namespace FileSystemManagerTestLocal
