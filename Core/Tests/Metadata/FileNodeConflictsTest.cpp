/*
 * Checks how a conflict between two changes to one file's root pointer record is resolved: which
 * side is kept, which pointer is marked for collection and which updates are sent back. Most tests
 * build a Helpers for one filespace version, put hand-made conflicts into a Provider, and pass it
 * to the strategy that Helpers creates. An ordinary resolution comes back as three transactions in
 * fixed order: their unrelated updates, the collection marker (an empty list if nothing is
 * marked), and the winning side. Expected and actual updates are mostly compared as formatted
 * text. The last test instead runs two client stores against a shared hub and reads the outcome
 * back from both.
 */
#include "Metadata/FileNodeConflicts.h"

#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "KeyStore/Common/KeyValueUpdateFormat.h"
#include "MetaStore/Common/ConflictException.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "MetaStore/MetaStoreClient/ClientStoreTestSupport.h"
#include "Metadata/KvHelpers/FileMetadataKvHelper.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/KvHelpers/PointerEncoding.h"
#include "Metadata/LayoutTestSupport.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/TwoClientTestSupport.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileNodeConflictsTestLocal {

using namespace MetadataTest;
using ClientStoreTest::ClientStore;
using ObjectLayout::Pointer;

namespace {

Pointer MakePointer(std::uint8_t idByte, NodeId node, std::uint64_t counter)
{
    // The leading :: is needed: the using-directive above also makes the class
    // MetadataTest::MetadataTest visible, so a plain MetadataTest here would be ambiguous between
    // the namespace and the class.
    return ::MetadataTest::MakeDescriptorPointer(idByte, node, counter);
}

// P10 and P11 share node 3, so their counters can be compared and 11 beats 10. The differing first
// byte makes them different objects.
const Pointer P10 = MakePointer(0xA0, 3, 10);
const Pointer P11 = MakePointer(0xB0, 3, 11);
// Same version as P10, another object.
const Pointer Q10 = MakePointer(0xC0, 3, 10);
// P10 with the no-data flag set, which does not make it another place.
const Pointer P10NoData = [] {
    // P10 is defined earlier in the same source file, so it is already initialised when this
    // lambda copies it.
    Pointer pointer = P10;
    pointer.noData = true;
    return pointer;
}();
// Another node with a higher counter.
const Pointer R99 = MakePointer(0xD0, 4, 99);

// The helpers of one filespace version, and stored metadata values as the store keeps them:
// element 0 the root pointer (or empty), up to version 10 the base pointer with the external part,
// and the file metadata where the version keeps it.
struct Helpers
{
    // Members are initialised in the order of their declaration, not of this list. v3 is built
    // from node, so node has to stay declared before it.
    explicit Helpers(FilespaceVersion version)
        : version(version)
        , node(NodeKvHelper::Create(version))
        , layout(CreateLayoutKvHelper(version))
        , v3(std::make_shared<FileMetadataKvHelper>(node))
    {}

    // Builds a whole record. The order matters: element 0 is appended first, even when there is no
    // root pointer, so that the base pointer lands in element 1 and the file metadata is then
    // written into a tuple that already holds both.
    Tuple Value(std::optional<Pointer> root, std::uint64_t day, std::uint64_t size = 10,
                std::optional<ObjectLayout::BasePointer> base = std::nullopt) const
    {
        Tuple value;
        PointerEncoding::Buffer buffer;
        value.AppendAdaptive(root ? TupleValues::ToElement(PointerEncoding::Encode(*root, buffer))
                                  : TupleElement::Empty());
        if (base)
        {
            // The layout helper can only be asked for a complete external value, so one is made as
            // a pattern and just its element 1 is copied. Taking the whole pattern would lose the
            // root pointer set above.
            const Tuple pattern =
                layout->MakeExternalMetadataValue(*base, ExternalFileMetadata{2, 9});
            value.SetAdaptive(1, pattern.Get(1));
        }
        // Updates the tuple in place, which keeps the pointer elements. Only size and access day
        // vary between callers; the other metadata fields are fixed, so a difference between two
        // values comes from the arguments.
        node->GetMetaHelper().UpdateMetadataValue(value,
                                                  FileMetadata{size, 1, 2, TieringData{day}});
        return value;
    }

    std::unique_ptr<ResolutionStrategy> Strategy() const
    {
        // The strategy receives plain pointers while ownership stays with this struct, so a
        // Helpers object has to be kept alive for as long as its strategy is in use.
        return CreateFileNodeConflicts(version, v3.get(), layout.get(), node.get());
    }

    FilespaceVersion version;
    std::shared_ptr<const NodeKvHelper> node;
    std::unique_ptr<ObjectLayout::LayoutKvHelperBase> layout;
    std::shared_ptr<FileMetadataKvHelper> v3;
};

// Leaves the kind at its default, which the tests rely on being a put. Every update carries node
// 8, so two updates made here differ in version only by the counter. That version belongs to the
// update and is separate from the node and counter inside a root pointer.
KeyValueUpdate Put(const Tuple& key, const Tuple& value, std::uint64_t counter = 0)
{
    KeyValueUpdate update;
    update.key.Assign(key);
    update.value.Assign(value);
    update.version = Version(NodeId(8u), counter);
    return update;
}

KeyValueUpdate Delete(const Tuple& key)
{
    // A delete carries an empty value and the fixed counter 5, whatever counter the caller uses
    // for the puts beside it.
    KeyValueUpdate update = Put(key, Tuple(), 5);
    update.kind = KeyStoreOperation::Delete;
    return update;
}

// Hands out fixed conflicts; the update lists include the conflicting updates only when asked.
class Provider : public TransactionConflictsProvider
{
public:
    TransactionConflicts GetConflicts() const override { return conflicts; }
    TransactionUpdates GetOurUpdates(bool all) const override { return With(ours, all, true); }
    TransactionUpdates GetTheirUpdates(bool all) const override { return With(theirs, all, false); }

    TransactionConflicts conflicts;
    TransactionUpdates ours;
    TransactionUpdates theirs;

private:
    // Takes the list by value, so the appended conflict sides never end up in the stored lists.
    // Tests compare the first transaction with theirs alone, so a strategy that passed on the full
    // list, conflicting updates included, would fail them.
    TransactionUpdates With(TransactionUpdates updates, bool all, bool our) const
    {
        if (all)
        {
            for (const TransactionConflict& conflict : conflicts)
            {
                updates.push_back(our ? conflict.first : conflict.second);
            }
        }
        return updates;
    }
};

std::string UpdateText(const KeyValueUpdate& update)
{
    return FormatKeyValueUpdate(update);
}

std::vector<std::string> Texts(const TransactionUpdates& updates)
{
    std::vector<std::string> texts;
    for (const KeyValueUpdate& update : updates)
    {
        texts.push_back(UpdateText(update));
    }
    return texts;
}

// The collection marker of the file F's pointer, if any, as the strategy emits it: with the
// empty version.
std::vector<std::string> MarkerTexts(const Helpers& helpers, const std::optional<Pointer>& marked)
{
    // No pointer means an empty list, not a missing transaction: the marker's place in the result
    // is still there, with nothing in it.
    if (!marked)
    {
        return {};
    }
    KeyValueUpdate marker = Put(helpers.layout->MakeObjectRecordKey(F, *marked),
                                helpers.layout->MakeObjectRecordValue(*marked));
    // Put stamps node 8 on the update, so the version is reset here to match the marker the
    // strategy emits.
    marker.version = Version();
    return {UpdateText(marker)};
}

// One side of a row: a delete, or a put of a value with that root pointer (none: empty element 0),
// access day and optional base pointer.
struct Side
{
    // When this is set, the code that turns a side into an update ignores the other fields.
    bool deleted = false;
    std::optional<Pointer> root;
    std::uint64_t day = 0;
    std::optional<ObjectLayout::BasePointer> base;
};

Side Deleted()
{
    return Side{true, std::nullopt, 0, std::nullopt};
}

Side Stored(std::optional<Pointer> root, std::uint64_t day,
            std::optional<ObjectLayout::BasePointer> base = std::nullopt)
{
    return Side{false, root, day, base};
}

enum class Winner
{
    Ours,
    Theirs,
};

// Both sides changed F's record, and each has an unrelated update beside it.
Provider ConflictOnF(const Helpers& helpers, const Side& ours, const Side& theirs)
{
    const Tuple key = helpers.layout->MakeRootPointerKey(F);
    // The counter serves twice: it is the update's version and, times 100, the file size. Ours (1)
    // has size 100 and theirs (2) size 200, so the sides can be told apart even when both hold the
    // same pointer.
    const auto update = [&](const Side& side, std::uint64_t counter) {
        return side.deleted ? Delete(key)
                            : Put(key, helpers.Value(side.root, side.day, 100 * counter), counter);
    };
    Provider provider;
    provider.conflicts = {{update(ours, 1), update(theirs, 2)}};
    // The unrelated updates concern another file, L, and use two different keys, its root pointer
    // key for us and its base pointer key for them, so they do not conflict with each other or
    // with F.
    provider.ours = {Put(helpers.layout->MakeRootPointerKey(L), Tuple(), 3)};
    provider.theirs = {Put(helpers.layout->MakeBasePointerKey(L), Tuple(), 4)};
    return provider;
}

// Both sides put one directory entry: a conflict on no file's record.
Provider ConflictOnAnEntry()
{
    const Tuple entryKey = NodeKvHelper::FwdBase::MakeKey(F, Bytes("12345678901234567890"));
    Provider provider;
    provider.conflicts = {{Put(entryKey, Tuple()), Put(entryKey, Tuple())}};
    return provider;
}

// The winners' transaction when ours wins under a lock (our unrelated updates with it, unless
// ours is a delete, which wins by the usual rule) or by the usual rule, or when theirs wins.
std::vector<std::string> WinnerTexts(const Provider& provider, Winner winner, bool underLock,
                                     bool ourDelete)
{
    // Needs a provider with at least one conflict and looks only at the first.
    const TransactionConflict& conflict = provider.conflicts.front();
    if (winner == Winner::Theirs)
    {
        return {UpdateText(conflict.second)};
    }
    // The order is part of the expectation: our unrelated updates first, then the update on F.
    // When ours wins under a lock with a put, that gives two updates, the one on L and the one on
    // F; when our delete wins, just the delete.
    std::vector<std::string> winners =
        underLock && !ourDelete ? Texts(provider.ours) : std::vector<std::string>{};
    winners.push_back(UpdateText(conflict.first));
    return winners;
}

using FileNodeConflictsTest = ::MetadataTest::MetadataTest;

TEST_F(FileNodeConflictsTest, DecisionTable)
{
    const ObjectLayout::HttpPointer http{"url"};
    struct Row
    {
        const char* name;
        FilespaceVersion version;
        Side ours;
        Side theirs;
        Winner winner;
        // The pointer marked for collection, if any.
        std::optional<Pointer> marked;
        // The access day the winning put ends with.
        std::uint64_t winnerDay;
    };
    const FilespaceVersion v11 = FilespaceVersion::V11;
    // To trace one row: in "the later access day moves to the winner" ours holds P11 with day 3
    // and theirs P10 with day 9. Both are of node 3 and 11 is above 10, so ours wins, P10 is
    // marked, and the winning put ends with day 9 rather than its own 3. For rows where a delete
    // wins, the last column is not checked, since a delete has no metadata to read.
    const Row rows[] = {
        {"our delete beats their pointer", v11, Deleted(), Stored(P10, 4), Winner::Ours, P10, 0},
        {"their delete beats our pointer", v11, Stored(P10, 4), Deleted(), Winner::Theirs, P10, 0},
        {"delete against delete", v11, Deleted(), Deleted(), Winner::Ours, std::nullopt, 0},
        {"the same pointer marks nothing", v11, Stored(P10, 4), Stored(P10, 4), Winner::Theirs,
         std::nullopt, 4},
        {"the no-data flag alone marks nothing", v11, Stored(P10NoData, 4), Stored(P10, 4),
         Winner::Theirs, std::nullopt, 4},
        {"our higher counter wins", v11, Stored(P11, 4), Stored(P10, 4), Winner::Ours, P10, 4},
        {"their higher counter wins", v11, Stored(P10, 4), Stored(P11, 4), Winner::Theirs, P10, 4},
        {"equal versions keep theirs", v11, Stored(Q10, 4), Stored(P10, 4), Winner::Theirs, Q10, 4},
        {"different nodes keep theirs", v11, Stored(R99, 4), Stored(P10, 4), Winner::Theirs, R99,
         4},
        {"our missing pointer keeps theirs", v11, Stored(std::nullopt, 4), Stored(P10, 4),
         Winner::Theirs, std::nullopt, 4},
        {"their missing pointer keeps theirs", v11, Stored(P10, 4), Stored(std::nullopt, 4),
         Winner::Theirs, P10, 4},
        {"the later access day moves to the winner", v11, Stored(P11, 3), Stored(P10, 9),
         Winner::Ours, P10, 9},
        {"the winner's later access day stays", v11, Stored(P10, 3), Stored(P11, 9), Winner::Theirs,
         P10, 9},
        {"access day from version 7", FilespaceVersion::V7, Stored(P10, 9), Stored(P11, 3),
         Winner::Theirs, P10, 9},
        {"their base pointer wins", FilespaceVersion::V10, Stored(P11, 4),
         Stored(std::nullopt, 4, http), Winner::Theirs, P11, 4},
        // Values below version 7 hold no access day.
        {"before version 7 a put keeps theirs", FilespaceVersion::V6, Stored(P11, 9),
         Stored(P10, 3), Winner::Theirs, P11, 0},
        {"before version 7 our delete wins", FilespaceVersion::V6, Deleted(), Stored(P10, 3),
         Winner::Ours, P10, 0},
        {"before version 7 their delete wins too", FilespaceVersion::V6, Stored(P10, 3), Deleted(),
         Winner::Theirs, P10, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ScopedFilespaceVersion scoped(row.version);
        const Helpers helpers(row.version);
        const Tuple key = helpers.layout->MakeRootPointerKey(F);
        // The two sides differ in size and version, so that the winner is recognised.
        const auto update = [&](const Side& side, std::uint64_t counter) {
            return side.deleted
                       ? Delete(key)
                       : Put(key, helpers.Value(side.root, side.day, 100 * counter, side.base),
                             counter);
        };
        Provider provider;
        provider.conflicts = {{update(row.ours, 1), update(row.theirs, 2)}};
        provider.ours = {Put(helpers.layout->MakeRootPointerKey(L), Tuple(), 3)};
        provider.theirs = {Put(helpers.layout->MakeBasePointerKey(L), Tuple(), 4)};

        // The capture has to exist before the strategy runs, as the two log checks below read what
        // was written during this one resolution.
        LogCapture capture("Conflicts.FileNode");
        const auto result = helpers.Strategy()->ResolveConflict(provider);
        EXPECT_TRUE(capture.Contains(
            LogLevel::Warning,
            "Resolving single conflict in ROOT_SPACE_LAYOUT::SUB_SPACE_ACTIVE key-range"));
        // Checked in both directions: the message must appear when a pointer is marked and must be
        // absent when none is.
        EXPECT_EQ(capture.Contains(LogLevel::Info, "Marking losing side for GC: Pointer(physId="),
                  row.marked.has_value());

        // Fatal on purpose, because the lines below index the result.
        ASSERT_EQ(result.size(), 3u);
        // The first transaction holds their unrelated updates without their side of the conflict,
        // which belongs to the third transaction if it wins.
        EXPECT_EQ(Texts(result[0]), Texts(provider.theirs));
        EXPECT_EQ(Texts(result[1]), MarkerTexts(helpers, row.marked));

        ASSERT_EQ(result[2].size(), 1u);
        const TransactionConflict& conflict = provider.conflicts.front();
        const KeyValueUpdate& chosen =
            row.winner == Winner::Ours ? conflict.first : conflict.second;
        const KeyValueUpdate& won = result[2].front();
        // The winner is compared field by field and not as text, because the resolution may have
        // changed its access day, so its value need not equal the chosen side's.
        EXPECT_EQ(won.kind, chosen.kind);
        EXPECT_EQ(Hex(won.key), Hex(chosen.key));
        EXPECT_EQ(won.version, chosen.version);
        // A winning delete has an empty value, so there is no metadata or pointer to parse.
        if (chosen.kind == KeyStoreOperation::Put)
        {
            const FileMetadata before =
                helpers.node->GetMetaHelper().ParseMetadataValue(chosen.value);
            const FileMetadata after = helpers.node->GetMetaHelper().ParseMetadataValue(won.value);
            EXPECT_EQ(after.tieringData.lastAccessDay, row.winnerDay);
            // Size and root pointer must come through untouched; moving the access day may not mix
            // in anything else from the losing side.
            EXPECT_EQ(after.size, before.size);
            EXPECT_EQ(helpers.layout->ParseRootPointerValue(won.value),
                      helpers.layout->ParseRootPointerValue(chosen.value));
        }
    }
}

// A value the strategy cannot read whole (a root pointer not yet merged with the rest of the
// record, or bytes of no record at all) never ends the resolution: what can be read decides as
// usual, a layout that cannot be read is a doubt that keeps their side, an access day that cannot
// be read is left as the winner has it, and a losing pointer is marked only when the winner's
// place is known, so that the object a winner may point to is never collected. Each case warns.
TEST_F(FileNodeConflictsTest, MalformedValuesAreDecidedWithoutEndingTheResolution)
{
    using MakeValue = std::function<Tuple(const Helpers&, const Pointer&)>;
    // Both sides of a row use the default size 10 and day 4, so here it is the pointer and the
    // update's version that tell them apart.
    const MakeValue whole = [](const Helpers& helpers, const Pointer& pointer) {
        return helpers.Value(pointer, 4);
    };
    // Holds the root pointer by itself, without file metadata: the pointer can be read, the access
    // day cannot.
    const MakeValue unmerged = [](const Helpers& helpers, const Pointer& pointer) {
        return helpers.layout->MakeRootPointerValue(pointer);
    };
    // Ignores the pointer it is given, so the pointer named for that side in the row never reaches
    // the strategy.
    const MakeValue garbage = [](const Helpers&, const Pointer&) {
        Tuple value;
        value.AppendAdaptive(TupleElement::FromUInt32(7));
        value.AppendAdaptive(TupleElement::FromString("not a record"));
        return value;
    };
    struct Row
    {
        const char* name;
        FilespaceVersion version;
        // Ours holds P11, theirs P10: our newer pointer of the same node wins unless in doubt.
        MakeValue ours;
        MakeValue theirs;
        Winner winner;
        std::optional<Pointer> marked;
    };
    const FilespaceVersion v6 = FilespaceVersion::V6;
    const FilespaceVersion v10 = FilespaceVersion::V10;
    const FilespaceVersion v11 = FilespaceVersion::V11;
    // In "their garbage" our P11 is readable, yet their side is kept because its layout is in
    // doubt. P11 then loses but stays unmarked: the winner's place is unknown, and it might be the
    // very object P11 points to. In "our garbage" there is no readable losing pointer to mark at
    // all.
    const Row rows[] = {
        // The root pointer alone decides; the access day stays the winner's.
        {"our unmerged record", v10, unmerged, whole, Winner::Ours, P10},
        {"their unmerged record", v11, whole, unmerged, Winner::Ours, P10},
        {"our garbage", v11, garbage, whole, Winner::Theirs, std::nullopt},
        {"their garbage", v11, whole, garbage, Winner::Theirs, std::nullopt},
        {"our garbage before version 7", v6, garbage, whole, Winner::Theirs, std::nullopt},
        {"their garbage before version 7", v6, whole, garbage, Winner::Theirs, std::nullopt},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ScopedFilespaceVersion scoped(row.version);
        const Helpers helpers(row.version);
        const Tuple key = helpers.layout->MakeRootPointerKey(F);
        Provider provider;
        provider.conflicts = {
            {Put(key, row.ours(helpers, P11), 1), Put(key, row.theirs(helpers, P10), 2)}};
        provider.theirs = {Put(helpers.layout->MakeBasePointerKey(L), Tuple(), 4)};

        LogCapture capture("Conflicts.FileNode");
        // Declared outside the assertion macro so that the result is still available to the checks
        // after it.
        std::vector<TransactionUpdates> result;
        ASSERT_NO_THROW(result = helpers.Strategy()->ResolveConflict(provider));
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Malformed file metadata record"));

        ASSERT_EQ(result.size(), 3u);
        EXPECT_EQ(Texts(result[0]), Texts(provider.theirs));
        EXPECT_EQ(Texts(result[1]), MarkerTexts(helpers, row.marked));
        const TransactionConflict& conflict = provider.conflicts.front();
        // Comparing the full text shows that the winner is passed on exactly as it came in, with
        // its access day neither changed nor repaired.
        EXPECT_EQ(Texts(result[2]),
                  Texts({row.winner == Winner::Ours ? conflict.first : conflict.second}));
    }
}

TEST_F(FileNodeConflictsTest, ConflictsItDoesNotHandleAreDeclinedOrRefused)
{
    const Helpers helpers(FilespaceVersion::V11);
    const Tuple fileKey = helpers.layout->MakeRootPointerKey(F);
    const Tuple otherFileKey = helpers.layout->MakeRootPointerKey(L);
    const Tuple entryKey = NodeKvHelper::FwdBase::MakeKey(F, Bytes("12345678901234567890"));
    // A conflict the strategy would resolve if it stood alone; the cases below differ in what is
    // placed before or after it.
    const TransactionConflict onFile{Put(fileKey, helpers.Value(P10, 1)),
                                     Put(fileKey, helpers.Value(P11, 1))};
    const auto strategy = helpers.Strategy();

    {
        LogCapture capture("Conflicts.FileNode");
        Provider provider;
        // The order matters. With the directory entry first the batch is declined, although a file
        // conflict follows; the same pair with the file first is refused with an exception further
        // down.
        provider.conflicts = {{Put(entryKey, Tuple()), Put(entryKey, Tuple())}, onFile};
        EXPECT_TRUE(strategy->ResolveConflict(provider).empty());
        // An empty conflict list is declined in the same way.
        provider.conflicts.clear();
        EXPECT_TRUE(strategy->ResolveConflict(provider).empty());
        // Declining writes no log record, unlike a resolution, which warns each time.
        EXPECT_TRUE(capture.GetRecords().empty());
    }

    struct Case
    {
        const char* name;
        TransactionConflicts conflicts;
        std::string message;
        std::string text;
    };
    // Both cases start with the file conflict, so the strategy takes the batch on and then meets a
    // second conflict it cannot resolve with it. The two kinds of second conflict give different
    // messages.
    const Case cases[] = {
        {"two files",
         {onFile, {Put(otherFileKey, Tuple()), Put(otherFileKey, Tuple())}},
         "Unsupported conflict in the logstore",
         "Multiple conflicting active roots detected in one batch."},
        {"a file and an entry",
         {onFile, {Put(entryKey, Tuple()), Put(entryKey, Tuple())}},
         "Unsupported conflict in the client",
         "Only root pointer conflicts are supported in the client!"},
    };
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        Provider provider;
        provider.conflicts = testCase.conflicts;
        // Caught by hand because the test needs the contents of the exception and not just its
        // type. Reaching the line after the call means nothing was thrown.
        try
        {
            strategy->ResolveConflict(provider);
            ADD_FAILURE() << "nothing thrown";
        }
        catch (const ConflictException& error)
        {
            // The short message is read through ExceptionWrapperBase, which the caught type does
            // not offer directly here. The pointer form of the cast gives null on a mismatch, so
            // the assertion has to come before the use.
            const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
            ASSERT_NE(wrapper, nullptr);
            // The short message must match exactly, while the detail text only has to occur
            // somewhere in what().
            EXPECT_EQ(std::string(wrapper->GetWhat()), testCase.message);
            EXPECT_NE(std::string(error.what()).find(testCase.text), std::string::npos)
                << error.what();
        }
    }
}

TEST_F(FileNodeConflictsTest, BaseAndRootPointerOnOneSideIsRefused)
{
    // Version 10 is used because base pointers are kept in this record only up to that version.
    ScopedFilespaceVersion scoped(FilespaceVersion::V10);
    const Helpers helpers(FilespaceVersion::V10);
    const Tuple key = helpers.layout->MakeRootPointerKey(F);
    const ObjectLayout::BasePointer http = ObjectLayout::HttpPointer{"url"};
    // Element 0 holds P10 and element 1 the base pointer, a combination the strategy refuses to
    // resolve.
    const Tuple both = helpers.Value(P10, 1, 10, http);
    const Tuple rootOnly = helpers.Value(P11, 1);
    // Runs the same pair both ways round, so a check made on only one of the sides would be
    // noticed.
    for (const bool oursHasBoth : {true, false})
    {
        SCOPED_TRACE(oursHasBoth ? "ours" : "theirs");
        Provider provider;
        provider.conflicts = {
            {Put(key, oursHasBoth ? both : rootOnly), Put(key, oursHasBoth ? rootOnly : both)}};
        try
        {
            helpers.Strategy()->ResolveConflict(provider);
            ADD_FAILURE() << "nothing thrown";
        }
        catch (const ConflictException& error)
        {
            // The reference form of the cast throws std::bad_cast if the exception is of another
            // kind, so no null check is needed.
            EXPECT_EQ(std::string(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat()),
                      "Unsupported conflict in the client");
            EXPECT_NE(std::string(error.what())
                          .find("Updating the base pointer and root pointer is not supported!"),
                      std::string::npos);
        }
    }
}

TEST_F(FileNodeConflictsTest, FactoryPicksTheStrategyOfTheVersion)
{
    // Only the first pair names its type; the braces after it take their type from that one, so
    // the first entry must keep the full spelling.
    for (const auto& [version, later] : {std::pair{FilespaceVersion::V4, false},
                                         {FilespaceVersion::V6, false},
                                         {FilespaceVersion::V7, true},
                                         {FilespaceVersion::V11, true}})
    {
        SCOPED_TRACE(version.ToString());
        ScopedFilespaceVersion scoped(version);
        const Helpers helpers(version);
        const auto strategy = helpers.Strategy();
        // Every version gets a strategy with the common base, which the lock-related tests depend
        // on when they cast to it. FileNodeConflicts itself is expected from version 7 on:
        // versions 6 and 7 are listed to pin that border.
        ASSERT_NE(dynamic_cast<FileNodeConflictsBase*>(strategy.get()), nullptr);
        EXPECT_EQ(dynamic_cast<FileNodeConflicts*>(strategy.get()) != nullptr, later);
        // No conflict filter is set on a newly created strategy.
        EXPECT_FALSE(dynamic_cast<FileNodeConflictsBase&>(*strategy).GetConflictFilter());
    }
}

// Kept for a file this node writes under a whole-file write lock: between two puts ours wins,
// whatever the versions would choose, with our unrelated updates, and their pointer is marked;
// a delete on either side still wins as it does otherwise. Other keys are declined.
TEST_F(FileNodeConflictsTest, KeepingOursForAFileHeldUnderAWriteLock)
{
    struct Row
    {
        const char* name;
        FilespaceVersion version;
        Side ours;
        Side theirs;
        Winner winner;
        std::optional<Pointer> marked;
    };
    const FilespaceVersion v11 = FilespaceVersion::V11;
    // Every put has access day 4, so there is no later day to move and the winner can be compared
    // as unchanged text. The first two rows turn round what the usual rule gives: for P10 against
    // P11 it would pick theirs, here ours wins and P11 is marked.
    const Row rows[] = {
        {"their pointer of another node", v11, Stored(P10, 4), Stored(R99, 4), Winner::Ours, R99},
        {"their higher counter", v11, Stored(P10, 4), Stored(P11, 4), Winner::Ours, P11},
        {"the same pointer marks nothing", v11, Stored(P10, 4), Stored(P10, 4), Winner::Ours,
         std::nullopt},
        {"before version 7 too", FilespaceVersion::V6, Stored(P10, 4), Stored(P11, 4), Winner::Ours,
         P11},
        {"our delete", v11, Deleted(), Stored(P10, 4), Winner::Ours, P10},
        {"their delete", v11, Stored(P10, 4), Deleted(), Winner::Theirs, P10},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ScopedFilespaceVersion scoped(row.version);
        const Helpers helpers(row.version);
        const Provider provider = ConflictOnF(helpers, row.ours, row.theirs);
        const auto strategy = helpers.Strategy();
        auto& fileNodes = dynamic_cast<FileNodeConflictsBase&>(*strategy);
        // The file can be asked for before resolving, which lets a caller find out whose lock
        // matters.
        EXPECT_EQ(fileNodes.ConflictedFile(provider), std::optional<FileId>(F));

        const auto result = fileNodes.ResolveKeepingOurs(provider);
        ASSERT_EQ(result.size(), 3u);
        EXPECT_EQ(Texts(result[0]), Texts(provider.theirs));
        EXPECT_EQ(Texts(result[1]), MarkerTexts(helpers, row.marked));
        // The third transaction also carries our unrelated update on L when our put wins. It is
        // absent when either side is a delete, since the usual rule then applies.
        EXPECT_EQ(Texts(result[2]), WinnerTexts(provider, row.winner, true, row.ours.deleted));
    }

    const Helpers helpers(FilespaceVersion::V11);
    const Provider provider = ConflictOnAnEntry();
    const auto strategy = helpers.Strategy();
    auto& fileNodes = dynamic_cast<FileNodeConflictsBase&>(*strategy);
    // A conflict on a directory entry names no file, and the resolution declines it with an empty
    // result instead of throwing.
    EXPECT_EQ(fileNodes.ConflictedFile(provider), std::nullopt);
    EXPECT_TRUE(fileNodes.ResolveKeepingOurs(provider).empty());
}

// For a file whose lock a node lost while it wrote: the side that would have been collected is
// handed back unmarked, for the caller to keep apart; the winner and the other transactions are
// those of the marking rule. A delete still drops the other side's data, marker and all.
TEST_F(FileNodeConflictsTest, KeepingTheLoserHandsItBackInsteadOfMarkingIt)
{
    // Which side's update is expected back as the loser.
    enum class Kept
    {
        None,
        Ours,
        Theirs,
    };
    struct Row
    {
        const char* name;
        FilespaceVersion version;
        // The argument handed to the resolution, whereas winner below is the outcome expected from
        // it.
        bool oursWins;
        Side ours;
        Side theirs;
        Winner winner;
        Kept kept;
        std::optional<Pointer> marked;
    };
    const FilespaceVersion v11 = FilespaceVersion::V11;
    // A losing pointer is either handed back or marked, never both. In "held: theirs kept" R99
    // comes back and the marker list is empty; in the two delete rows P10 is marked and nothing is
    // handed back. The rows for equal pointers and for a loser without a pointer have neither, as
    // there is no separate object to keep.
    const Row rows[] = {
        {"held: theirs kept", v11, true, Stored(P10, 4), Stored(R99, 4), Winner::Ours, Kept::Theirs,
         std::nullopt},
        {"lost: ours kept", v11, false, Stored(P10, 4), Stored(R99, 4), Winner::Theirs, Kept::Ours,
         std::nullopt},
        {"lost before version 7", FilespaceVersion::V6, false, Stored(P11, 4), Stored(P10, 4),
         Winner::Theirs, Kept::Ours, std::nullopt},
        {"the same pointer keeps nothing", v11, true, Stored(P10, 4), Stored(P10, 4), Winner::Ours,
         Kept::None, std::nullopt},
        {"a loser without a pointer keeps nothing", v11, true, Stored(P10, 4),
         Stored(std::nullopt, 4), Winner::Ours, Kept::None, std::nullopt},
        {"our delete", v11, true, Deleted(), Stored(P10, 4), Winner::Ours, Kept::None, P10},
        {"their delete", v11, false, Stored(P10, 4), Deleted(), Winner::Theirs, Kept::None, P10},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ScopedFilespaceVersion scoped(row.version);
        const Helpers helpers(row.version);
        const Provider provider = ConflictOnF(helpers, row.ours, row.theirs);
        const auto strategy = helpers.Strategy();
        auto& fileNodes = dynamic_cast<FileNodeConflictsBase&>(*strategy);

        const FileNodeConflictsBase::KeepingResolution resolution =
            fileNodes.ResolveKeepingTheLoser(provider, row.oursWins);
        const TransactionConflict& conflict = provider.conflicts.front();
        switch (row.kept)
        {
        case Kept::None:
            EXPECT_FALSE(resolution.loser.has_value());
            break;
        case Kept::Ours:
            // Must be fatal, because the next line dereferences the optional.
            ASSERT_TRUE(resolution.loser.has_value());
            EXPECT_EQ(UpdateText(*resolution.loser), UpdateText(conflict.first));
            break;
        case Kept::Theirs:
            ASSERT_TRUE(resolution.loser.has_value());
            EXPECT_EQ(UpdateText(*resolution.loser), UpdateText(conflict.second));
            break;
        }
        const std::vector<TransactionUpdates>& result = resolution.transactions;
        ASSERT_EQ(result.size(), 3u);
        EXPECT_EQ(Texts(result[0]), Texts(provider.theirs));
        EXPECT_EQ(Texts(result[1]), MarkerTexts(helpers, row.marked));
        // Here oursWins stands for holding the lock: our unrelated update goes along when our put
        // wins and is left out when theirs wins or ours is a delete.
        EXPECT_EQ(Texts(result[2]),
                  WinnerTexts(provider, row.winner, row.oursWins, row.ours.deleted));
    }

    const Helpers helpers(FilespaceVersion::V11);
    const Provider provider = ConflictOnAnEntry();
    const auto strategy = helpers.Strategy();
    auto& fileNodes = dynamic_cast<FileNodeConflictsBase&>(*strategy);
    // Declining leaves both parts of the resolution empty, even though the caller asked for ours
    // to win.
    const FileNodeConflictsBase::KeepingResolution declined =
        fileNodes.ResolveKeepingTheLoser(provider, true);
    EXPECT_TRUE(declined.transactions.empty());
    EXPECT_FALSE(declined.loser.has_value());
}

TEST_F(FileNodeConflictsTest, TwoWritersOfOneRootPointerLeaveTheLoserMarkedOnBothClients)
{
    // These three are declared before the actor system and the stores. Locals are destroyed in
    // reverse order, so the helpers outlive the strategies that were given plain pointers to them.
    const std::shared_ptr<const NodeKvHelper> node = NodeKvHelper::Create(FilespaceVersion::V11);
    const auto layout = CreateLayoutKvHelper(FilespaceVersion::V11);
    const auto v3 = std::make_shared<FileMetadataKvHelper>(node);

    TestActorSystem system;
    const auto hub = MakeSharedHub(system);
    ClientStore first(system, 1);
    first.name = "First";
    first.Start();
    ClientStore second(system, 2);
    second.name = "Second";
    second.Start();
    std::vector<ActorRef> strategies;
    // Each client gets its own strategy, as either of them may be the one that meets the conflict.
    // The references are kept so that the actors can be stopped at the end.
    for (ClientStore* client : {&first, &second})
    {
        client->Call(&SynchronizerControl::ResumeSync);
        strategies.push_back(ServeStrategy(
            system, *client, client->name + "FileStore",
            [](const ConstTuple& key) { return NodeKvHelper::MetaBase::IsGlobalMetadataKey(key); },
            CreateFileNodeConflicts(FilespaceVersion::V11, v3.get(), layout.get(), node.get())));
    }
    const auto commit = [](ClientStore& client, const Tuple& key, const Tuple& value) {
        auto batch = client.Call(&TupleKeyStore::CreateWriteBatch);
        batch->Put(key, value);
        client.Call(&TupleKeyStore::Commit, batch);
    };
    const auto read = [](ClientStore& client, const Tuple& key) {
        // A range from the key to itself covers that one record. If there is none, the returned
        // tuple is empty, so a count of 0 means the key is absent.
        auto iterator =
            client.Call(&TupleKeyStore::GetIterator, KeyRangeQuery(TupleRange(key, key)));
        Tuple value;
        if (iterator->IsValid())
        {
            value.Assign(iterator->GetValue());
        }
        return value;
    };

    const Tuple key = layout->MakeRootPointerKey(F);
    // Both clients need the same starting record. First commits it and synchronises, then Second
    // synchronises to receive it; the assertion below stops the test if it did not arrive.
    commit(first, key, node->GetMetaHelper().MakeMetadataValue(FileMetadata{10, 1, 2, {19000}}));
    first.Call(&SynchronizerControl::Synchronize);
    second.Call(&SynchronizerControl::Synchronize);
    ASSERT_GT(read(second, key).Count(), 0u);

    // The names are from First's point of view. The pointers come from nodes 1 and 2, so 7 being
    // above 5 decides nothing: with different nodes their side is kept.
    const Pointer ours = MakePointer(0xA1, 1, 5);
    const Pointer theirs = MakePointer(0xB2, 2, 7);
    // Neither client has seen the other's write yet, which is what makes the two commits conflict.
    // Both write the root pointer alone, leaving the file metadata to be merged from the stored
    // record.
    commit(first, key, layout->MakeRootPointerValue(ours));
    commit(second, key, layout->MakeRootPointerValue(theirs));
    // The order decides the outcome. Second synchronises first, so its pointer is already there
    // when First synchronises and finds the conflict, with Second's write as theirs. Second's last
    // call brings it the resolution, including the marker.
    second.Call(&SynchronizerControl::Synchronize);
    first.Call(&SynchronizerControl::Synchronize);
    second.Call(&SynchronizerControl::Synchronize);

    const Tuple marker = layout->MakeObjectRecordKey(F, ours);
    for (ClientStore* client : {&first, &second})
    {
        SCOPED_TRACE(client->name);
        EXPECT_EQ(layout->ParseRootPointerValue(read(*client, key)), theirs);
        // Size 10 comes from the very first record, so it shows that resolving pointer-only writes
        // did not lose the rest of the metadata.
        EXPECT_EQ(node->GetMetaHelper().ParseMetadataValue(read(*client, key)).size, 10u);
        EXPECT_EQ(Hex(read(*client, marker)), Hex(layout->MakeObjectRecordValue(ours)));
        // The winning pointer must have no marker on either client, since a marked object is up
        // for collection.
        EXPECT_EQ(read(*client, layout->MakeObjectRecordKey(F, theirs)).Count(), 0u);
    }
    for (const ActorRef& strategy : strategies)
    {
        system.StopActor(strategy, 10);
    }
}

} // namespace
} // namespace FileNodeConflictsTestLocal
