/*
 * Checks what FileSystemConflictsBase decides when both sides changed the same forward records,
 * with no encryption involved. ClearConflicts overrides parsing and renaming to work on plain
 * names. The fixture builds updates with Put and Del, Resolve hands both sides to the strategy,
 * and Describe turns each resulting update into a short text, so that a whole outcome compares as
 * nested lists of strings. One table covers the outcomes, and a second test covers the conflicts
 * that are declined.
 */
#include "Metadata/FileSystemConflictsBase.h"

#include "Metadata/ConflictsTestSupport.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/MetadataTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemConflictsBaseTestLocal {

using namespace MetadataTest;

namespace {

// The parent of every forward record built here, so two updates meet on a key exactly when their
// names are equal.
const FileId Dir(3, 1);

std::string BufferText(const MutableBuffer& buffer)
{
    const MemRange bytes = buffer.GetMemRange();
    return std::string(bytes.GetData(), bytes.GetSize());
}

// The decisions over forward records in clear: the name lies in the key where the name HMAC
// would be, and the value holds the name and link target unencrypted; the renaming appends the
// suffix to the key's name and keeps the value.
class ClearConflicts : public FileSystemConflictsBase
{
public:
    // Both overrides work from the key, the value and the helpers alone, so the base's first
    // argument can be null.
    explicit ClearConflicts(const NodeKvHelper* helpers)
        : FileSystemConflictsBase(nullptr, helpers)
    {}

    // The parent and the name come from the key, everything else from the value. `entry`, `name`
    // and `linkTarget` must not be null, and the entry's `fwdKey` is left as the caller had it.
    void ParsePathKeyValue(const ConstTuple& key, const ConstTuple& value, FileId* parentId,
                           FsManager::EntryKey* entry, std::string* name,
                           std::string* linkTarget) const override
    {
        MutableBuffer nameKey;
        NodeKvHelper::FwdBase::ParseKey(key, parentId, &nameKey);
        *name = BufferText(nameKey);
        MutableBuffer target;
        std::uint8_t type = 0;
        Helpers().GetFwdHelper().ParseValue(value,
                                            FwdEntryFields(nullptr, &entry->linkId, &entry->fileId,
                                                           &type, &target, &entry->shared));
        entry->type = static_cast<FsEntry::Type>(type);
        *linkTarget = BufferText(target);
    }

    // After renaming, key and value differ: for `a` the key says `a_conflicted` while the value
    // still says `a`. Whatever shows the new name has to read it from the key, as Describe does.
    KeyValue MakeConflictedEntry(const ConstTuple& key, const ConstTuple& value) const override
    {
        FileId parent;
        MutableBuffer nameKey;
        NodeKvHelper::FwdBase::ParseKey(key, &parent, &nameKey);
        const std::string name = BufferText(nameKey) + "_conflicted";
        return KeyValue(NodeKvHelper::FwdBase::MakeKey(parent, MemRange(name.data(), name.size())),
                        value);
    }
};

class FileSystemConflictsDecisionTest : public ::MetadataTest::MetadataTest
{
protected:
    // A copied update: version (9, counter), so a generated one (null version) stands out.
    KeyValueUpdate Update(KeyStoreOperation kind, const std::string& name, std::uint64_t id,
                          bool shared = false, const std::string& target = "")
    {
        KeyValueUpdate update;
        update.kind = kind;
        update.key = NodeKvHelper::FwdBase::MakeKey(Dir, MemRange(name.data(), name.size()));
        // One id serves as both ids of the record, and its counter is the number after `#` in
        // Describe: id 5 gives `#5`. Deletes carry such a value too. The strategy needs it to tell
        // a delete of the same entry from a delete of another one, as the key holds just the
        // parent and the name.
        const FileId entry(7, id);
        update.value = helpers->GetFwdHelper().MakeValue(FwdValueParams(
            MemRange(name.data(), name.size()), entry, entry, 1, MemRange(), std::nullopt,
            MemRange(), MemRange(target.data(), target.size()), shared));
        // Incremented before use, so the first update of a test is (9, 1) and none gets the null
        // version that marks a generated update.
        update.version = Version(9, ++counter);
        return update;
    }

    KeyValueUpdate Put(const std::string& name, std::uint64_t id, bool shared = false,
                       const std::string& target = "")
    {
        return Update(KeyStoreOperation::Put, name, id, shared, target);
    }

    KeyValueUpdate Del(const std::string& name, std::uint64_t id)
    {
        return Update(KeyStoreOperation::Delete, name, id);
    }

    // "new put a#5 shared": generated (null version) or copied, kind, name, entry id, flag.
    std::string Describe(const KeyValueUpdate& update) const
    {
        MutableBuffer nameKey;
        NodeKvHelper::FwdBase::ParseKey(update.key, nullptr, &nameKey);
        const NodeKvHelper::FwdBase& fwd = helpers->GetFwdHelper();
        std::string text = update.version == Version() ? "new " : "";
        text += update.kind == KeyStoreOperation::Put ? "put " : "del ";
        text +=
            BufferText(nameKey) + "#" + std::to_string(fwd.GetEntryId(update.value).GetCounter());
        // The flag is shown for puts alone, so an expected delete says nothing about whether its
        // value is shared.
        if (update.kind == KeyStoreOperation::Put && fwd.IsShared(update.value))
        {
            text += " shared";
        }
        return text;
    }

    // The outer list keeps the order of the transactions and the inner ones the order of their
    // updates, so an expectation fixes both. A declined conflict shows as an empty outer list.
    std::vector<std::vector<std::string>> Resolve(TransactionUpdates ours,
                                                  TransactionUpdates theirs)
    {
        const ConflictingTransactions provider(std::move(ours), std::move(theirs));
        std::vector<std::vector<std::string>> described;
        for (const TransactionUpdates& transaction : strategy.ResolveConflict(provider))
        {
            described.emplace_back();
            for (const KeyValueUpdate& update : transaction)
            {
                described.back().push_back(Describe(update));
            }
        }
        return described;
    }

    // Declared before `strategy`, which is given the raw pointer: members are built in this order
    // and destroyed in reverse.
    std::unique_ptr<NodeKvHelper> helpers = NodeKvHelper::Create(FilespaceVersion::V11);
    ClearConflicts strategy{helpers.get()};
    std::uint64_t counter = 0;
};

using Outcome = std::vector<std::vector<std::string>>;

// In the table a move is a delete and a put of one id, such as `del a#5` with `put b#5`. Where
// both sides put different entries under one name, their transaction comes first and our renamed
// put follows. A `new del` was sent by neither side: it removes a name that the losing side had
// put, which would otherwise stay behind.
TEST_F(FileSystemConflictsDecisionTest, EachShapeOfBothTransactionsGivesItsTransactions)
{
    struct Case
    {
        const char* name;
        TransactionUpdates ours;
        TransactionUpdates theirs;
        Outcome expected;
    };
    // Traced for the chained moves: we send `del a#5, put b#5`, they send `del b#6, put c#6`, and
    // the sides meet on `b` alone. Our put takes the name that entry 6 left, so `del b#6` is
    // dropped, as it would remove our entry if applied afterwards. What remains is our put with
    // our delete, then `put c#6`.
    const Case cases[] = {
        {"one entry created on both sides merges the shared flags",
         {Put("a", 5, true)},
         {Put("a", 5)},
         {{"new put a#5 shared"}}},
        {"one entry with another link target is renamed",
         {Put("a", 5, false, "x")},
         {Put("a", 5, false, "y")},
         {{"new put a#5"}, {"new put a_conflicted#5"}}},
        {"link targets compare as valid UTF-8: two broken bytes are one replacement",
         {Put("a", 5, false, "x\xff")},
         {Put("a", 5, true, "x\xfe")},
         {{"new put a#5 shared"}}},
        {"two entries under one name: theirs keeps it, ours is renamed",
         {Put("a", 5)},
         {Put("a", 6)},
         {{"new put a#6"}, {"new put a_conflicted#5"}}},
        {"a put meets a delete of another entry: the puts of both sides",
         {Put("a", 5)},
         {Del("a", 6)},
         {{"put a#5"}}},
        {"a put meets a delete of the same entry: the delete wins",
         {Put("a", 5, true)},
         {Del("a", 5)},
         {{"del a#5"}}},
        {"only our side deletes: ours wins", {Del("a", 5)}, {Put("a", 5)}, {{"del a#5"}}},
        {"both sides delete: theirs wins", {Del("a", 5)}, {Del("a", 5)}, {{"del a#5"}}},
        {"two puts are no shape: theirs wins and our other key is deleted",
         {Put("a", 5), Put("b", 6)},
         {Put("a", 7)},
         {{"put a#7"}, {"new del b#6"}}},
        {"a move of an entry meets its delete: the delete wins, the move's target goes",
         {Del("a", 5), Put("b", 5)},
         {Del("a", 5)},
         {{"del a#5"}, {"new del b#5"}}},
        {"our delete wins over their move likewise",
         {Del("a", 5)},
         {Del("a", 5), Put("b", 5)},
         {{"del a#5"}, {"new del b#5"}}},
        {"a move onto a name another entry left: the move wins, the delete is dropped",
         {Del("a", 5), Put("b", 5)},
         {Del("b", 6)},
         {{"del a#5", "put b#5"}}},
        {"a put where another entry moved away: the puts of both sides",
         {Put("b", 5)},
         {Del("b", 6), Put("c", 6)},
         {{"put b#5"}, {"put c#6"}}},
        {"a move onto a name another entry is put under: renamed with the move's delete",
         {Del("a", 5), Put("c", 5)},
         {Put("c", 6)},
         {{"new put c#6"}, {"new put c_conflicted#5", "del a#5"}}},
        {"the same entry moved and put under one name: one merged put with the delete",
         {Del("a", 5), Put("c", 5, true)},
         {Put("c", 5)},
         {{"new put c#5 shared", "del a#5"}}},
        {"their move of an entry we share: their side with our shared flag",
         {Put("a", 5, true)},
         {Del("a", 5), Put("b", 5)},
         {{"del a#5", "put b#5 shared"}}},
        {"two moves that swap two names: both puts, no delete",
         {Del("a", 5), Put("b", 5)},
         {Del("b", 6), Put("a", 6)},
         {{"put b#5"}, {"put a#6"}}},
        {"one entry moved from one source to two targets: their move, our target deleted",
         {Del("a", 5), Put("b", 5)},
         {Del("a", 5), Put("c", 5)},
         {{"del a#5", "put c#5"}, {"new del b#5"}}},
        {"chained moves: our delete joins our put",
         {Del("a", 5), Put("b", 5)},
         {Del("b", 6), Put("c", 6)},
         {{"put b#5", "del a#5"}, {"put c#6"}}},
        {"two entries moved onto one name: renamed, each with its delete",
         {Del("a", 5), Put("c", 5)},
         {Del("b", 6), Put("c", 6)},
         {{"new put c#6", "del b#6"}, {"new put c_conflicted#5", "del a#5"}}},
        {"one entry moved both ways between two names: their move",
         {Put("a", 5), Del("b", 5)},
         {Del("a", 5), Put("b", 5)},
         {{"del a#5", "put b#5"}}},
        {"one source, two entries put on one target: renamed with the other conflict",
         {Del("a", 5), Put("b", 5)},
         {Del("a", 5), Put("b", 6)},
         {{"new put b#6", "del a#5"}, {"new put b_conflicted#5", "del a#5"}}},
        {"one entry moved to one target on both sides: merged put with our delete",
         {Del("a", 5), Put("c", 5)},
         {Del("a", 5), Put("c", 5, true)},
         {{"new put c#5 shared", "del a#5"}}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Resolve(c.ours, c.theirs), c.expected) << c.name;
    }
}

TEST_F(FileSystemConflictsDecisionTest, OtherKeysOrNoConflictAreDeclined)
{
    KeyValueUpdate meta = Put("a", 5);
    // Only the key is replaced, so value and version stay those of a forward record and the key
    // alone makes this another kind.
    meta.key = MakeTuple(std::uint8_t{2}, Dir, std::uint8_t{20});
    // A forward conflict beside one on another record kind: the whole set is declined.
    EXPECT_TRUE(Resolve({Put("a", 5), meta}, {Put("a", 6), meta}).empty());
    // Different names give different keys, so the two sides have none in common and there is
    // nothing to resolve.
    EXPECT_TRUE(Resolve({Put("a", 5)}, {Put("b", 6)}).empty());

    // The filter sees a key and nothing else, so it must tell the record kinds apart by the key's
    // own fields.
    const auto filter = strategy.GetConflictFilter();
    EXPECT_TRUE(filter(Put("a", 5).key));
    EXPECT_FALSE(filter(meta.key));
}

} // namespace
} // namespace FileSystemConflictsBaseTestLocal
