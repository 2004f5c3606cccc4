/*
 * Drives the layout write path against a test store and checks what it leaves in memory, in the
 * store and in the order of writes. A write goes through three holders: a helper context collects
 * descriptors, markers and the new root; CommitContext moves its results into a LayoutState;
 * CommitLayout stores that state through the file layout manager. Several operations on one file
 * chain their states by seeding the later from the earlier and handing the result back before a
 * single commit. The remaining tests check the bytes of serialized objects and the pure checks
 * over descriptor lists.
 */
#include "BlockStore/LogStore/Helpers/LayoutCommonHelper.h"

#include "BlockStore/LogStore/Helpers/BrokenLayoutException.h"
#include "Common/LogCapture.h"
#include "LayoutTestHarness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace LayoutCommonHelperTestLocal {

using namespace LayoutTest;
using BlockStore::LayoutCommonHelper;

const FileId File(NodeId(3u), 55);
// Differs from OldObject in its first byte only, so a pointer left on the old object and one moved
// to the new object compare unequal even when the rest agrees.
const boost::uuids::uuid NewObject{{0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
const boost::uuids::uuid OldObject{{0x11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};

// The file layout manager with its writes recorded in order; the Nth MarkForGc can be made to
// fail.
class RecordingLayoutManager : public FileLayoutManagerBase
{
public:
    // Keeps a reference, not a copy, so the wrapped manager has to outlive this object.
    explicit RecordingLayoutManager(const FileLayoutManagerBase& real)
        : real(real)
    {}

    ObjectLayout::Pointer GetRootPointer(const FileId& id,
                                         const std::int32_t& snapshotId) const override
    {
        return real.GetRootPointer(id, snapshotId);
    }
    LayoutInfo GetLayoutInfo(const FileId& id, const std::int32_t& snapshotId) const override
    {
        return real.GetLayoutInfo(id, snapshotId);
    }
    std::vector<ObjectLayout::Pointer> ListRootPointers(const FileId& id) const override
    {
        return real.ListRootPointers(id);
    }
    void WriteRootPointer(const FileId& id, const ObjectLayout::Pointer& pointer) const override
    {
        calls.push_back("root");
        real.WriteRootPointer(id, pointer);
    }
    void WriteLayoutBasePointer(const FileId& id, const ObjectLayout::BasePointer& basePointer,
                                const ExternalFileMetadata& metadata) const override
    {
        // Passed on without an entry in calls, so the expected sequences below say nothing about
        // base pointer writes.
        real.WriteLayoutBasePointer(id, basePointer, metadata);
    }
    void DeleteLayout(const FileId& id) const override
    {
        calls.push_back("delete");
        real.DeleteLayout(id);
    }
    void MarkForGc(const FileId& id, const ObjectLayout::Pointer& pointer) const override
    {
        // The counter goes up before the comparison, so the first call is number 1 and a
        // failMarker of 0 matches no call. The throw comes before both the record and the
        // forwarding: a failed marker is neither listed nor stored.
        if (++markerCalls == failMarker)
        {
            throw std::runtime_error("marker store failed");
        }
        calls.push_back("marker");
        real.MarkForGc(id, pointer);
    }
    Tuple GetLayoutValue(const FileId& id, const std::int32_t& snapshotId) const override
    {
        return real.GetLayoutValue(id, snapshotId);
    }

    // Mutable because the manager interface declares its write methods const, and recording
    // happens inside them.
    mutable std::vector<std::string> calls;
    mutable int markerCalls = 0;
    int failMarker = 0;

private:
    const FileLayoutManagerBase& real;
};

// Builds a pointer to a block record of 2048 bytes in an old object. The id replaces the last byte
// of OldObject, so equal ids name the same object, and calls with three equal arguments give equal
// pointers, which the duplicate marker checks rely on.
Pointer DataPointer(std::uint8_t id, std::uint32_t offset, std::uint64_t counter)
{
    boost::uuids::uuid physId = OldObject;
    physId.data[15] = id;
    return Pointer::MakeData(physId, offset, 2048, Version(7u, counter));
}

class LayoutCommonHelperTest : public ::testing::Test
{
protected:
    LayoutCommonHelperTest()
        : recording(*layout.manager)
    {
        layout.EnsureFile(File);
    }

    // Swaps the harness's manager for the recording one and attaches the fixture's state. Tests
    // that call layout.MakeContext directly skip the recording and bring a state of their own.
    BlockStore::Layout::ManagerContext Context()
    {
        auto context = layout.MakeContext(&state);
        context.fileLayoutManager = &recording;
        return context;
    }

    // Must stay declared before recording: members are built in declaration order and destroyed in
    // reverse, and recording refers to the manager that layout owns or reaches.
    LayoutHarness layout;
    RecordingLayoutManager recording;
    LayoutState state;
};

TEST_F(LayoutCommonHelperTest, AddedDescriptorIsLinkedFromTheParentsThatCoverIt)
{
    auto manager = Context();
    LayoutCommonHelper::Context context(&manager, File, NewObject, nullptr);
    Descriptor root(2, File, 0);
    root.Append(Pointer::MakeDescriptor(OldObject, 0, 100, {}));
    root.Append(Pointer::MakeDescriptor(OldObject, 1, 100, {}));
    root.Append(Pointer::MakeDescriptor(OldObject, 2, 100, {}));
    // Same level and start block as root but another file, so only the file id can keep the new
    // descriptor from being linked here.
    Descriptor otherFile(2, FileId(NodeId(3u), 56), 0);
    otherFile.Append(Pointer::MakeDescriptor(OldObject, 0, 100, {}));
    // The return value is the descriptor's position in context.descriptors, which is also the
    // index that pointers into the new object carry.
    EXPECT_EQ(LayoutCommonHelper::AddDescriptor(root, &context), 0);
    EXPECT_EQ(LayoutCommonHelper::AddDescriptor(otherFile, &context), 1);

    // A level-1 descriptor covers 128 blocks, so one that starts at block 256 belongs to slot 256
    // / 128 = 2 of the root. That slot is redirected to index 2 of the new object; slot 1 and the
    // other file's descriptor keep their old pointers.
    EXPECT_EQ(LayoutCommonHelper::AddDescriptor(Descriptor(1, File, 256), &context), 2);
    EXPECT_EQ(context.descriptors[0].GetPointer(2), Pointer::MakeDescriptor(NewObject, 2, 0, {}));
    EXPECT_EQ(context.descriptors[0].GetPointer(1), Pointer::MakeDescriptor(OldObject, 1, 100, {}));
    EXPECT_EQ(context.descriptors[1].GetPointer(0), Pointer::MakeDescriptor(OldObject, 0, 100, {}));

    // A level-1 descriptor beyond the root's range leaves it as it was.
    const Descriptor before = context.descriptors[0];
    // The root has 128 slots of 128 blocks and ends before block 16384, so no slot covers this
    // one. It is still added, as the fourth descriptor of the context.
    LayoutCommonHelper::AddDescriptor(Descriptor(1, File, 16384), &context);
    EXPECT_EQ(context.descriptors[0], before);

    // A descriptor reached through a pointer that could not be read is refused.
    const Pointer through = Pointer::MakeDescriptor(OldObject, 4, 100, Version(7u, 3));
    try
    {
        // The pointer is passed along with the empty descriptor because the error text names the
        // place from it: index 4 turns up as descr.index=4.
        LayoutCommonHelper::PrepareDescriptor(Descriptor(), through, &context);
        ADD_FAILURE() << "an empty descriptor was accepted";
    }
    catch (const BrokenLayoutException& error)
    {
        const std::string text = error.what();
        EXPECT_NE(text.find("Broken descriptor layout chain detected"), std::string::npos);
        EXPECT_NE(text.find("logicalId="), std::string::npos) << text;
        EXPECT_NE(text.find("descr.index=4"), std::string::npos) << text;
    }
    // Root, the other file's descriptor and the two level-1 ones; the refused descriptor must not
    // have been added before the throw.
    EXPECT_EQ(context.descriptors.size(), 4u);

    // Descriptors of the new object and of earlier uncommitted operations cost no object read.
    Descriptor earlier(1, File, 0);
    earlier.Append(DataPointer(9, 89, 1));
    state.pendingDescriptors = std::make_shared<BlockStore::DescriptorMap>();
    (*state.pendingDescriptors)[{OldObject, 7}] = std::make_shared<const Descriptor>(earlier);
    // Taken as a baseline, so the check after the two lookups counts only reads they caused.
    const std::uint64_t reads = layout.objects.Control().Calls(StandInOperation::GetObject);
    layout.Run([&] {
        // The pointer names the object being written, so index 2 is looked up in
        // context.descriptors.
        EXPECT_EQ(
            LayoutCommonHelper::GetDescriptorForWrite(Pointer::MakeDescriptor(NewObject, 2, 0, {}),
                                                      &context, ObjectStoreRetryStrategy::Retry),
            context.descriptors[2]);
        // This object is not the one being written, so the descriptor has to come from the state's
        // pending map, keyed by object id and index 7.
        EXPECT_EQ(LayoutCommonHelper::GetDescriptorForWrite(
                      Pointer::MakeDescriptor(OldObject, 7, 100, {}), &context,
                      ObjectStoreRetryStrategy::Retry),
                  earlier);
    });
    EXPECT_EQ(layout.objects.Control().Calls(StandInOperation::GetObject), reads);
}

// The root pointer is stored before the markers that the change leaves, so that a crash between
// the two can only leak objects; each marker is stored in its own commit, once.
TEST_F(LayoutCommonHelperTest, CommitStoresTheRootFirstThenEachMarkerOnce)
{
    auto manager = Context();
    LayoutCommonHelper::Context context(&manager, File, NewObject, nullptr);
    context.markers.insert(DataPointer(1, 89, 1));
    context.markers.insert(DataPointer(2, 89, 2));
    // Repeats the first marker. The container holds equal pointers once, so four inserts leave the
    // three markers counted below.
    context.markers.insert(DataPointer(1, 89, 1));
    context.markers.insert(DataPointer(3, 89, 3));
    context.rootPointer = Pointer::MakeData(NewObject, 89, 2048, Version(7u, 4));
    // Moves the root and the markers from the context into the state and leaves the context empty.
    // Nothing is stored yet: calls is not cleared before the commit, so an early write would show
    // up in the sequence expected there.
    LayoutCommonHelper::CommitContext(&context);
    EXPECT_TRUE(context.markers.empty());
    EXPECT_TRUE(context.rootPointer.IsUninitialized());
    ASSERT_EQ(state.gcMarkers.size(), 3u);

    LogCapture capture("", LogLevel::Debug);
    layout.Run([&] { LayoutWriteHelper::CommitLayout(File, &manager); });
    EXPECT_EQ(recording.calls, (std::vector<std::string>{"root", "marker", "marker", "marker"}));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, ">>> Saving 3 GC markers:"));
    // A finished commit empties the state, so a later commit with it does not store the same root
    // and markers again.
    EXPECT_TRUE(state.gcMarkers.empty());
    EXPECT_TRUE(state.rootPointer.IsUninitialized());
    EXPECT_EQ(layout.Markers().size(), 3u);
    EXPECT_EQ(layout.Root(File), Pointer::MakeData(NewObject, 89, 2048, Version(7u, 4)));

    // A marker that cannot be stored fails the commit after the root is stored and leaves the
    // markers not yet stored in the state.
    recording.calls.clear();
    // The first commit left the counter at 3. Without the reset the next calls would be numbers 4
    // to 6 and the failure set for number 2 would not happen.
    recording.markerCalls = 0;
    recording.failMarker = 2;
    state.rootPointer = Pointer::MakeData(NewObject, 89, 2048, Version(7u, 5));
    state.gcMarkers.emplace(DataPointer(4, 89, 4), File);
    state.gcMarkers.emplace(DataPointer(5, 89, 5), File);
    state.gcMarkers.emplace(DataPointer(6, 89, 6), File);
    EXPECT_THROW(layout.Run([&] { LayoutWriteHelper::CommitLayout(File, &manager); }),
                 std::runtime_error);
    // The second marker throws before it is recorded, so one marker follows the root.
    EXPECT_EQ(recording.calls, (std::vector<std::string>{"root", "marker"}));
    EXPECT_EQ(layout.Root(File).ver, Version(7u, 5));
    // Each marker leaves the state as soon as it is stored: of three, the first is gone, while the
    // failed one and the one not yet tried remain.
    EXPECT_EQ(state.gcMarkers.size(), 2u);

    // A deletion removes the root first, then marks it.
    recording.calls.clear();
    recording.failMarker = 0;
    // Drops the two markers left by the failed commit, so the single marker expected below can
    // only be the one for the deleted root.
    state.gcMarkers.clear();
    layout.Run([&] { LayoutWriteHelper::DeleteLayout(File, &manager); });
    EXPECT_EQ(recording.calls, (std::vector<std::string>{"delete", "marker"}));
    EXPECT_TRUE(layout.Root(File).IsUninitialized());
}

// Operations of a file share one map of uncommitted descriptors instead of a copy each; what
// an operation hands over leaves nothing behind in it, and an operation dropped with changes it
// never committed takes them out of the map.
TEST_F(LayoutCommonHelperTest, SeedAndHandOverPassTheLayoutBetweenOperations)
{
    LayoutState previous;
    previous.rootPointer = DataPointer(1, 89, 1);
    previous.gcMarkers.emplace(DataPointer(2, 89, 2), File);
    // Held by pointer so that the test can destroy this state at a chosen moment, after the
    // hand-over and while the previous one still lives.
    auto later = std::make_unique<LayoutState>();
    LayoutState& next = *later;
    // The later state starts from the root and the shared map. The changes and markers stay with
    // the previous state, which is the one to commit them.
    LayoutWriteHelper::SeedLayoutState(previous, next);
    EXPECT_EQ(next.rootPointer, previous.rootPointer);
    ASSERT_NE(next.pendingDescriptors, nullptr);
    EXPECT_EQ(next.pendingDescriptors, previous.pendingDescriptors) << "shared, not copied";
    EXPECT_TRUE(next.changedDescriptors.empty());
    EXPECT_TRUE(next.gcMarkers.empty());

    BlockStore::DescriptorMap& pending = *previous.pendingDescriptors;
    // Imitates what a write does: the descriptor goes into the shared map for other operations to
    // see, and into the state's own changes, which tell whose entry it is. The state parameter
    // hides the fixture member of the same name.
    const auto add = [&pending](LayoutState& state, const ObjectLayout::DescriptorId& id) {
        auto descriptor = std::make_shared<const Descriptor>(1, File, 128 * id.index);
        pending[id] = descriptor;
        state.changedDescriptors[id] = descriptor;
    };
    add(previous, {NewObject, 0});
    add(next, {OldObject, 5});
    next.rootPointer = DataPointer(3, 89, 3);
    // The previous state already holds this marker under File. The other file id here makes it
    // visible which of the two entries survives the hand-over.
    next.gcMarkers.emplace(DataPointer(2, 89, 2), FileId(NodeId(3u), 99));
    next.gcMarkers.emplace(DataPointer(4, 89, 4), File);
    {
        // Seeded from a state that was itself seeded, so all three share one map. Leaving the
        // block drops it uncommitted, and only its own entry, index 6, may go.
        LayoutState third;
        LayoutWriteHelper::SeedLayoutState(next, third);
        add(third, {OldObject, 6});
        EXPECT_EQ(pending.size(), 3u);
    }
    EXPECT_EQ(pending.size(), 2u) << "a dropped state's own descriptors leave the map";
    EXPECT_FALSE(pending.contains({OldObject, 6}));

    // The arguments run from the later state to the earlier one, the reverse of seeding. One
    // change of its own and one received give the previous state two.
    LayoutWriteHelper::HandOverLayoutState(next, previous);
    EXPECT_EQ(previous.rootPointer, DataPointer(3, 89, 3));
    EXPECT_EQ(previous.changedDescriptors.size(), 2u);
    EXPECT_TRUE(next.changedDescriptors.empty());
    ASSERT_EQ(previous.gcMarkers.size(), 2u);
    EXPECT_EQ(previous.gcMarkers.at(DataPointer(2, 89, 2)), File) << "an existing marker stays";
    // With its changes handed over, the destroyed state has nothing of its own left to take out of
    // the map.
    later.reset();
    EXPECT_EQ(pending.size(), 2u) << "handed over, so kept for the previous one's commit";
}

// A put prepared behind a running one sees its root and descriptors through the seeded state,
// before either is uploaded or committed; the later one hands its layout over on completion.
TEST_F(LayoutCommonHelperTest, BackToBackPutsSeeTheEarlierUncommittedLayout)
{
    layout.Put(File, 0, "zero");
    const boost::uuids::uuid first = GenerateRandomUuid();
    const boost::uuids::uuid second = GenerateRandomUuid();
    LayoutState firstState;
    LayoutState secondState;
    MutableBuffer firstObject;
    MutableBuffer secondObject;
    // Clears the counters of the first put, so the two layout writes counted below are those of
    // the two prepared objects.
    layout.performance = {};
    layout.Run([&] {
        auto firstContext = layout.MakeContext(&firstState);
        auto request = LayoutHarness::MakePut(File, 5, "five");
        const MemRange firstBytes =
            LayoutWriteHelper::PrepareWrite(first, &request, &firstObject, &firstContext);
        // Has to come after the first PrepareWrite, which puts the new root into firstState;
        // seeded earlier, the second put would not build on the first one's layout.
        LayoutWriteHelper::SeedLayoutState(firstState, secondState);
        auto secondContext = layout.MakeContext(&secondState);
        auto later = LayoutHarness::MakePut(File, 6, "six");
        const MemRange secondBytes =
            LayoutWriteHelper::PrepareWrite(second, &later, &secondObject, &secondContext);
        // The counter goes on from the first put's uncommitted root, which shows that the second
        // layout was built on it and not on the stored root.
        EXPECT_EQ(secondState.rootPointer.ver,
                  Version(7u, firstState.rootPointer.ver.GetCounter() + 1));
        EXPECT_EQ(later.versions.front().version, secondState.rootPointer.ver);

        layout.accessor.PutObject(secondContext.bucketName, secondContext.MakeObjectKey(second),
                                  secondBytes, ObjectStoreRetryStrategy::Retry);
        // After this the first state carries the newest root, so its one commit publishes both
        // puts.
        LayoutWriteHelper::HandOverLayoutState(secondState, firstState);
        layout.accessor.PutObject(firstContext.bucketName, firstContext.MakeObjectKey(first),
                                  firstBytes, ObjectStoreRetryStrategy::Retry);
        // Both objects are uploaded by now. The root stored here leads to the second object's
        // descriptors, and these to the first object's block, so neither may be absent once the
        // root is visible.
        LayoutWriteHelper::CommitLayout(File, &firstContext);
    });
    // Checked before the first Read, which may fetch objects itself. Even the stored layout of the
    // first put came from memory.
    EXPECT_EQ(layout.objects.Control().Calls(StandInOperation::GetObject), 0u);
    EXPECT_EQ(layout.performance.totalLayoutWrites, 2u);
    EXPECT_EQ(layout.Root(File).physId, second);
    EXPECT_EQ(layout.Read(File, 0), "zero");
    EXPECT_EQ(layout.Read(File, 5), "five");
    EXPECT_EQ(layout.Read(File, 6), "six");
    // The commit moved the descriptors the stored root reaches into the shared cache, and out of
    // the map of those not stored yet; the first object's, which the second one's copies
    // replaced, left both with the hand-over.
    EXPECT_FALSE(layout.cache.Contains({first, 0}));
    EXPECT_TRUE(layout.cache.Contains({second, 0}));
    ASSERT_NE(firstState.pendingDescriptors, nullptr);
    EXPECT_TRUE(firstState.pendingDescriptors->empty());

    // A block without data is refused before anything changes.
    const Pointer root = layout.Root(File);
    EXPECT_THROW(layout.Put(File, 7, ""), InvalidArgumentException);
    EXPECT_THROW(layout.Put(File, 7, "", WriteHelper::V3), InvalidArgumentException);
    layout.Run([&] {
        LayoutState unused;
        auto context = layout.MakeContext(&unused);
        // A request without blocks is a separate case from a block without bytes, and both write
        // helpers must refuse it before they touch the state.
        BlockStore::PutRequest none(File, {});
        MutableBuffer object;
        EXPECT_THROW(LayoutWriteHelper::PrepareWrite(second, &none, &object, &context),
                     InvalidArgumentException);
        EXPECT_THROW(LayoutWriteHelperV3::PrepareWrite(second, &none, &object, &context),
                     InvalidArgumentException);
        EXPECT_TRUE(unused.rootPointer.IsUninitialized());
    });
    EXPECT_EQ(layout.Root(File), root);
}

// Writing a whole object for healing: header, descriptors, the data right behind them, uploaded
// under the object's key.
TEST_F(LayoutCommonHelperTest, HealedObjectIsWrittenWholeUnderItsKey)
{
    Descriptor descriptor(1, File, 0);
    descriptor.Append(Pointer::MakeData(NewObject, 0, 5, Version(7u, 1)));
    const std::string data = "block";
    MutableBuffer object;
    LayoutWriteHelper::SerializeObject({descriptor}, MemRange(data), object);
    const std::string bytes(object.GetBegin(), object.GetSize());
    // The size is worked out without writing, so it has to agree exactly with what serialization
    // produces.
    EXPECT_EQ(bytes.size(), LayoutWriteHelper::GetObjectSize({descriptor}, MemRange(data)));
    EXPECT_EQ(bytes.substr(bytes.size() - data.size()), data);
    Descriptor readBack = descriptor;
    // The flag was not set on the descriptor handed in but is set on the one parsed back, so the
    // expected copy needs it.
    readBack.SetFlags(Descriptor::SameFileFlag, true);
    EXPECT_EQ(LayoutHarness::ParseObject(bytes), std::vector<Descriptor>{readBack});

    layout.Run([&] {
        // An upload changes no layout, so the context goes without a state.
        auto context = layout.MakeContext(nullptr);
        LayoutWriteHelper::UploadObject(NewObject, object.GetMemRange(), &context,
                                        ObjectStoreRetryStrategy::None);
        EXPECT_EQ(context.MakeObjectKey(NewObject), "prefix/aa010203-0405-0607-0809-0a0b0c0d0e0f");
        // Without a prefix the key is the bare object id, with no leading slash.
        context.objectPrefix.clear();
        EXPECT_EQ(context.MakeObjectKey(NewObject), "aa010203-0405-0607-0809-0a0b0c0d0e0f");
    });
    EXPECT_EQ(layout.StoredObject(NewObject), bytes);
}

// An object of one block is the same bytes whether its header goes into the block's front room or
// the block is copied behind the header into the object buffer; only a room that holds the whole
// header is written, and then the block is not copied.
TEST_F(LayoutCommonHelperTest, ObjectInTheBlocksFrontRoomIsTheCopiedObject)
{
    auto manager = Context();
    Descriptor root(2, File, 0);
    root.Append(Pointer::MakeDescriptor(NewObject, 1, 0, {}));
    Descriptor leaf(1, File, 0);
    // A hundred pointers make the header much larger than the 64 bytes of room in the second case.
    for (std::uint8_t slot = 0; slot < 100; ++slot)
    {
        leaf.Append(DataPointer(slot, slot, 1));
    }
    std::string raw(BlockStore::BlockBuffer::AuxBufferSize + 3000, '\0');
    for (std::size_t i = 0; i < raw.size(); ++i)
    {
        // The i / 7 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte
        // 256 is (33536 + 36) & 0xff = 36. Data shifted by a whole period would otherwise compare
        // equal.
        raw[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    }
    struct Case
    {
        const char* name;
        std::size_t room;
        bool inRoom;
    };
    for (const Case& test : {Case{"no room", 0, false}, Case{"room short of the header", 64, false},
                             Case{"upload room", BlockStore::BlockBuffer::UploadRoom, true}})
    {
        SCOPED_TRACE(test.name);
        BlockStore::Block block(0, BlockStore::BlockBuffer());
        BasicMutableBuffer& image =
            test.room == 0 ? block.buffer.AllocateRawBuffer(raw.size())
                           : block.buffer.AllocateRawBufferWithRoom(raw.size(), test.room);
        std::memcpy(image.GetData(), raw.data(), raw.size());
        const BasicMutableBuffer room = block.buffer.GetFrontRoom();

        MutableBuffer objectBuffer;
        LayoutCommonHelper::Context context(&manager, File, NewObject, &objectBuffer);
        context.descriptors = {root, leaf};
        // Picks the place itself: the front room if the header fits, else the object buffer. In
        // the room the header must end right where the block begins, since the result is one
        // contiguous range.
        const MemRange object = LayoutCommonHelper::WriteObject(&context, block);
        MutableBuffer copyBuffer;
        LayoutCommonHelper::Context copy(&manager, File, NewObject, &copyBuffer);
        copy.descriptors = {root, leaf};
        // The reference result: given the block list, it builds header and block in its own
        // buffer.
        const MemRange copied = LayoutCommonHelper::WriteObjectHeader(&copy, {&block});

        EXPECT_EQ(std::string(object.GetBegin(), object.GetSize()),
                  std::string(copied.GetBegin(), copied.GetSize()));
        // True only if the object starts inside the room, ahead of the block's first byte.
        EXPECT_EQ(object.GetBegin() >= room.GetBegin() && object.GetBegin() < image.GetBegin(),
                  test.inRoom);
        EXPECT_EQ(objectBuffer.GetSize() == 0, test.inRoom) << "the object buffer was used";
        // Whichever place was used, writing the header must not touch the block's own bytes.
        EXPECT_EQ(std::string(image.GetBegin(), image.GetSize()), raw);
    }
    // Three cases with two writes each; both ways of writing are counted.
    EXPECT_EQ(manager.performance->totalLayoutWrites, 6u);
}

// Needs no fixture or store: both functions work on a list of descriptors and the id of the object
// they belong to.
TEST(LayoutConsistencyTest, ObjectChecksAndDataAreaLength)
{
    const FileId file(NodeId(3u), 55);
    const auto descr = [](std::uint32_t index) {
        return Pointer::MakeDescriptor(NewObject, index, 500, {});
    };
    const auto data = [](std::uint32_t offset) {
        return Pointer::MakeData(NewObject, offset, 100, Version(1u, 1));
    };
    // Fills only the listed slots, so a row can place a pointer in slot 3 and leave those before
    // it unset.
    const auto make = [&](std::uint8_t level, std::uint32_t start,
                          std::vector<std::pair<std::uint16_t, Pointer>> pointers) {
        Descriptor descriptor(level, file, start);
        for (const auto& [slot, pointer] : pointers)
        {
            descriptor.SetPointer(slot, pointer);
        }
        return descriptor;
    };
    struct Row
    {
        const char* name;
        std::vector<Descriptor> descriptors;
        int expected;
    };
    // Each row breaks one rule and expects that rule's own code. In the consistent row, slot 1 of
    // the level-2 descriptor covers blocks 128 to 255 and its target starts at 128. In the last
    // row, slot 0 covers 0 to 127 but the target starts at 16384, which gives 5.
    const std::vector<Row> rows = {
        {"consistent", {make(2, 0, {{1, descr(1)}}), make(1, 128, {{3, data(500)}})}, 0},
        {"two pointers into the object", {make(1, 0, {{0, data(500)}, {1, data(600)}})}, 1},
        {"target at the same level", {make(2, 0, {{0, descr(1)}}), make(2, 0, {{0, descr(0)}})}, 4},
        {"index beyond the descriptors", {make(2, 0, {{0, descr(5)}})}, 3},
        {"target outside the range", {make(2, 0, {{0, descr(1)}}), make(1, 16384, {})}, 5},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(LayoutCommonHelper::CheckObjectConsistency(NewObject, row.descriptors),
                  row.expected)
            << row.name;
    }
    // Pointers into other objects are not this object's concern.
    Descriptor foreign(1, file, 0);
    foreign.Append(Pointer::MakeData(OldObject, 1, 2, {}));
    EXPECT_EQ(LayoutCommonHelper::CheckObjectConsistency(NewObject, {foreign}), 0);

    // Only the object's own data pointers bound its data area: the copied path also points far
    // into other objects.
    const std::vector<Descriptor> ends = {
        make(1, 0, {{0, Pointer::MakeData(OldObject, 4000, 1000, {})}}),
        make(1, 128, {{0, Pointer::MakeData(NewObject, 8000, 1000, {})}}),
        make(1, 256, {{0, Pointer::MakeData(OldObject, 19000, 1000, {})}})};
    // The length is the furthest end among the object's own pointers less the offset where data
    // starts: 8000 + 1000 - 8000 = 1000. The foreign pointer that ends at 20000 is left out.
    EXPECT_EQ(LayoutCommonHelper::GetDataAreaLength(NewObject, ends, 8000), 1000u);
    // The last own byte ends at 9000, before the data offset, so the result is 0 and not a wrapped
    // unsigned difference.
    EXPECT_EQ(LayoutCommonHelper::GetDataAreaLength(NewObject, ends, 10000), 0u);
    // Seen from the other object two pointers count, ending at 5000 and 20000; the larger gives
    // 20000 - 4000 = 16000.
    EXPECT_EQ(LayoutCommonHelper::GetDataAreaLength(OldObject, ends, 4000), 16000u);
}

} // namespace LayoutCommonHelperTestLocal
