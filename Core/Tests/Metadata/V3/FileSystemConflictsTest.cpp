#include "Metadata/V3/FileSystemConflicts.h"

#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Crypto/CryptoException.h"
#include "MetaStore/Common/ConflictException.h"
#include "Metadata/ConflictsTestSupport.h"
#include "Metadata/DataStream/NullDataStreamReader.h"
#include "Metadata/KvHelpers/FileAttributeKvHelperWrapper.h"
#include "Metadata/KvHelpers/V3/PathKvHelperWrapper.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/TestCryptoContext.h"

#include <map>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace V3FileSystemConflictsTestLocal {

using namespace MetadataTest;

namespace {

using Type = FsEntry::Type;
using SharedToList = V3::PathKvHelperWrapper::SharedToList;

const FileId Dir(NodeId(3u), 0x10);
const FileId Ours(NodeId(4u), 0x20);
const FileId Theirs(NodeId(5u), 0x21);
const Version Stamped(NodeId(5u), 99);

boost::uuids::uuid Principal(std::uint8_t fill)
{
    boost::uuids::uuid uuid;
    std::fill(uuid.begin(), uuid.end(), fill);
    return uuid;
}

// Two clients of a version-3 filespace creating entries in Dir. Every record a test makes is
// named, so that a resolution reads as a list of "kind record: decrypted content" lines.
class V3FileSystemConflictsTest : public ::testing::Test
{
protected:
    V3FileSystemConflictsTest()
    {
        context.fwdKeys[Dir] = SecureString(32, 'd');
        names[Dir] = "Dir";
        names[Ours] = "Ours";
        names[Theirs] = "Theirs";
    }

    FsManager::EntryKey EntryOf(const FileId& id, Type type = Type::File) const
    {
        FsManager::EntryKey entry;
        entry.fwdKey = SecureString(32, id == Ours ? 'a' : 'b');
        entry.fileId = id;
        entry.linkId = id;
        entry.type = type;
        return entry;
    }

    KeyValueUpdate Put(Tuple key, Tuple value) const
    {
        return KeyValueUpdate{KeyStoreOperation::Put, std::move(key), std::move(value), Stamped};
    }

    KeyValueUpdate Delete(Tuple key) const
    {
        return KeyValueUpdate{KeyStoreOperation::Delete, std::move(key), Tuple(), Stamped};
    }

    KeyValueUpdate Fwd(const FileId& id, const std::string& name, Type type = Type::File) const
    {
        return Put(wrapper.MakeFwdKey(Dir, name),
                   wrapper.MakeFwdValue(Dir, name, EntryOf(id, type)));
    }

    KeyValueUpdate Bwd(const FileId& id, const std::string& name,
                       const SharedToList& sharedTo = {}) const
    {
        return Put(wrapper.MakeBwdKey(id), wrapper.MakeBwdValue(EntryOf(id), Dir, name, sharedTo));
    }

    KeyValueUpdate Link(const FileId& id, const std::string& target) const
    {
        context.fwdKeys[id] = EntryOf(id).fwdKey;
        return Put(wrapper.MakeLinkKey(id), wrapper.MakeLinkValue(EntryOf(id), target));
    }

    KeyValueUpdate Metadata(const FileId& id) const
    {
        return Put(MakeTuple(std::uint8_t{131}, id), MakeTuple(std::uint64_t{1}));
    }

    // The update as a line; a version other than the zero one is shown, as is a wrong entry key.
    std::string Describe(const KeyValueUpdate& update) const
    {
        std::string line = update.kind == KeyStoreOperation::Put ? "put " : "delete ";
        if (update.version != Version())
        {
            line += "(versioned) ";
        }
        const ConstTuple& key = update.key;
        if (!V3::PathKvHelper::IsPathKey(key))
        {
            return line + "other " + key.ToString();
        }
        if (update.kind != KeyStoreOperation::Put)
        {
            return line + "path " + key.ToString();
        }
        FileId parent;
        std::string name;
        FsManager::EntryKey entry;
        switch (wrapper.GetRecordType(key))
        {
        case V3::PathKvHelper::FwdRecord:
            wrapper.ParseFwdKeyValue(key, update.value, parent, name, entry);
            return line + "fwd " + names.at(parent) + "/" + name + " -> " + names.at(entry.fileId);
        case V3::PathKvHelper::BwdRecord:
        {
            SharedToList sharedTo;
            wrapper.ParseBwdKeyValue(key, update.value, entry, parent, name, &sharedTo);
            const bool ownKey = entry.fwdKey == EntryOf(entry.fileId).fwdKey;
            return line + "bwd " + names.at(entry.fileId) + " in " + names.at(parent) + " as " +
                   name + (ownKey ? "" : " WRONG KEY") + " shared " +
                   std::to_string(sharedTo.size());
        }
        default:
        {
            V3::OptionalParentId noParent;
            wrapper.ParseLinkKeyValue(key, update.value, entry, noParent, name);
            return line + "link " + names.at(entry.fileId) + " -> " + name;
        }
        }
    }

    std::vector<std::string> Resolve(TransactionUpdates ours, TransactionUpdates theirs)
    {
        ConflictingTransactions provider(std::move(ours), std::move(theirs));
        const std::vector<TransactionUpdates> resolved = strategy.ResolveConflict(provider);
        if (resolved.empty())
        {
            return {"declined"};
        }
        EXPECT_EQ(resolved.size(), 1u);
        std::vector<std::string> lines;
        for (const KeyValueUpdate& update : resolved.front())
        {
            lines.push_back(Describe(update));
        }
        return lines;
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ScopedFilespaceVersion filespace{FilespaceVersion::V3};
    mutable TestCryptoContext context;
    V3::PathKvHelperWrapper wrapper{&context};
    FileAttributeKvHelperWrapper attributes{&context, std::make_unique<NullDataStreamReader>()};
    V3::FileSystemConflicts strategy{&wrapper, &attributes};
    std::map<FileId, std::string> names;
};

// Theirs keeps the name, ours gets the suffix (once more on a name that already has it) with a
// backward record that names it there, wraps the same key and keeps the sharing list; their
// other records pass on, ours stay as the store has them.
TEST_F(V3FileSystemConflictsTest, SameNameCreatedTwiceRenamesOurs)
{
    for (const std::string name : {"x", "x_conflicted"})
    {
        SCOPED_TRACE(name);
        LogCapture capture("Conflicts.FileSystem", LogLevel::Info);
        const std::vector<std::string> lines =
            Resolve({Fwd(Ours, name), Bwd(Ours, name, {Principal(1)}), Metadata(Ours)},
                    {Fwd(Theirs, name), Bwd(Theirs, name), Metadata(Theirs)});
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "put fwd Dir/" + name + " -> Theirs",
                             "put fwd Dir/" + name + "_conflicted -> Ours",
                             "put bwd Theirs in Dir as " + name + " shared 0",
                             "put other " + MakeTuple(std::uint8_t{131}, Theirs).ToString(),
                             "put bwd Ours in Dir as " + name + "_conflicted shared 1",
                         }));
        EXPECT_TRUE(capture.Contains(LogLevel::Info, "Resolved name conflict by renaming our "
                                                     "entry (" +
                                                         Ours.ToString() + ") to '_conflicted'"));
    }
}

TEST_F(V3FileSystemConflictsTest, SameRecordsOnBothSidesTakeTheirs)
{
    LogCapture capture("Conflicts.FileSystem", LogLevel::Info);
    // Fresh IVs make the bytes differ; the decrypted records are the same.
    EXPECT_EQ(
        Resolve({Fwd(Ours, "x", Type::Link), Bwd(Ours, "x"), Link(Ours, "t")},
                {Fwd(Ours, "x", Type::Link), Bwd(Ours, "x"), Link(Ours, "t")}),
        (std::vector<std::string>{"put fwd Dir/x -> Ours", "put bwd Ours in Dir as x shared 0",
                                  "put link Ours -> t"}));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Using their value in incidental conflict for "));
}

// A pair that differs in one field is no incidental conflict: left alone it is settled by one
// side whole, theirs unless our transaction removed an entry.
TEST_F(V3FileSystemConflictsTest, DifferingRecordsKeepOneSideWhole)
{
    const std::string ourMetadata = MakeTuple(std::uint8_t{131}, Ours).ToString();
    const std::string ourBwd = wrapper.MakeBwdKey(Ours).ToString();
    const std::string fwdX = wrapper.MakeFwdKey(Dir, "x").ToString();

    // Same fwd record, different sharing lists: the backward pair decides.
    EXPECT_EQ(
        Resolve({Fwd(Ours, "x"), Bwd(Ours, "x", {Principal(1)}), Metadata(Ours)},
                {Fwd(Ours, "x"), Bwd(Ours, "x", {Principal(2)})}),
        (std::vector<std::string>{"put fwd Dir/x -> Ours", "delete path " + fwdX,
                                  "delete path " + ourBwd, "delete other " + ourMetadata,
                                  "put fwd Dir/x -> Ours", "put bwd Ours in Dir as x shared 1"}));
    // Same entry under the same name, another type (with a second clash, so that it is no
    // clash of names).
    EXPECT_EQ(Resolve({Fwd(Ours, "x", Type::Directory), Metadata(Ours)},
                      {Fwd(Ours, "x", Type::File), Metadata(Ours)}),
              (std::vector<std::string>{"delete path " + fwdX, "delete other " + ourMetadata,
                                        "put fwd Dir/x -> Ours", "put other " + ourMetadata}));
    // Links to other targets.
    EXPECT_EQ(Resolve({Link(Ours, "t1")}, {Link(Ours, "t2")}),
              (std::vector<std::string>{"delete path " + wrapper.MakeLinkKey(Ours).ToString(),
                                        "put link Ours -> t2"}));

    // We removed the entry they renamed: our side whole, every key of theirs deleted.
    LogCapture capture("Conflicts.FileSystem", LogLevel::Info);
    EXPECT_EQ(Resolve({Delete(wrapper.MakeFwdKey(Dir, "x")), Delete(wrapper.MakeBwdKey(Ours))},
                      {Delete(wrapper.MakeFwdKey(Dir, "x")), Fwd(Ours, "y"), Bwd(Ours, "y")}),
              (std::vector<std::string>{
                  "delete path " + fwdX, "delete path " + wrapper.MakeFwdKey(Dir, "y").ToString(),
                  "delete path " + ourBwd, "delete path " + fwdX, "delete path " + ourBwd}));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Resolved default conflict by using our side: "));
}

// A clash of names needs our backward record: without it nothing is returned. A forward record
// whose name does not hash to its key is refused.
TEST_F(V3FileSystemConflictsTest, UnreadableOrIncompleteClashesFail)
{
    ConflictingTransactions withoutBwd({Fwd(Ours, "x")}, {Fwd(Theirs, "x"), Bwd(Theirs, "x")});
    try
    {
        strategy.ResolveConflict(withoutBwd);
        ADD_FAILURE() << "resolved";
    }
    catch (const ConflictException& error)
    {
        const auto& details = dynamic_cast<const ExceptionWrapperBase&>(error);
        EXPECT_STREQ(details.GetWhat(), "Unsupported conflict in the path manager.");
        EXPECT_NE(
            std::string(details.GetDetailedReport())
                .find("Trying to resolve conflict in PATH_FWD space but no PATH_BWD key could be "
                      "found in the same update batch!"),
            std::string::npos);
    }

    KeyValueUpdate forged = Fwd(Ours, "x");
    forged.value = Fwd(Ours, "y").value;
    ConflictingTransactions mismatch({forged, Bwd(Ours, "x")}, {Fwd(Theirs, "x")});
    EXPECT_EQ(ThrownMessage<CryptoException>([&] { strategy.ResolveConflict(mismatch); }),
              "HMAC mismatch.");
}

// Conflicts on other records are another strategy's; attribute clashes of version 3 are
// settled here, by one side whole.
TEST_F(V3FileSystemConflictsTest, OtherRecordsAreDeclinedAndTheFilterHoldsThePathSpace)
{
    EXPECT_EQ(Resolve({Metadata(Ours), Fwd(Ours, "x")}, {Metadata(Ours), Fwd(Theirs, "x")}),
              std::vector<std::string>{"declined"});

    const Tuple attribute = MakeTuple(std::uint8_t{132}, Ours, "user.a");
    EXPECT_EQ(Resolve({Put(attribute, MakeTuple("1"))}, {Put(attribute, MakeTuple("2"))}),
              (std::vector<std::string>{"delete other " + attribute.ToString(),
                                        "put other " + attribute.ToString()}));

    const auto filter = strategy.GetConflictFilter();
    EXPECT_TRUE(filter(wrapper.MakeFwdKey(Dir, "x")));
    EXPECT_TRUE(filter(wrapper.MakeBwdKey(Ours)));
    EXPECT_TRUE(filter(wrapper.MakeLinkKey(Ours)));
    EXPECT_FALSE(filter(MakeTuple(std::uint8_t{131}, Ours)));
    EXPECT_FALSE(filter(MakeTuple(std::uint8_t{2}, Ours)));
}

} // namespace

} // namespace V3FileSystemConflictsTestLocal
