/*
 * Checks the preloaders that pin or release metadata key ranges along with file blocks, and the
 * JSON text of an entry's state. The walk tests render the IOs recorded in controller.issued as
 * text lines and compare them with an expected list, so both the choice of IOs and their order are
 * fixed. Expected ranges come from the same NodeKvHelper that the metadata preloaders receive, so
 * a test judges which ranges are sent, not how keys are encoded. Failures and late completions are
 * played by hand through TryIssueIo and CompleteOne.
 */
#include "Common/LogCapture.h"
#include "FileSystem/Preloader/FsEntryStateJson.h"
#include "FileSystem/Preloader/MetadataPinPreloader.h"
#include "FileSystem/Preloader/PreloaderFixture.h"
#include "FileSystem/Preloader/UnpinPreloader.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace MetadataPreloadersTestLocal {

using PreloadTest::FakePreloadFileSystem;
using PreloadTest::HeldController;
using Kind = HeldController::Kind;

constexpr std::uint64_t BlockSize = PreloadTest::PreloaderFixture::BlockSize;

// The counters, 10 to 16, are what names an entry in the fetch and unpin lines: "fetch 11:1" is
// block 1 of File.
const FileId Top(1, 10);
const FileId File(1, 11);
const FileId Empty(1, 12);
const FileId Link(1, 13);
const FileId Kept(1, 14);
const FileId KeptFile(1, 15);
const FileId Dir(1, 16);

class MetadataPreloadersTest : public PreloadTest::PreloaderFixture
{
protected:
    MetadataPreloadersTest()
        : nodeKv(NodeKvHelper::Create(FilespaceVersion::V10))
    {}

    void MakePin(const FileId& root)
    {
        // The preloader gets the helper as a plain pointer while the fixture keeps ownership, so
        // nodeKv must live as long as the preloader issues IO.
        const Preloader::Params params = Params(PreloadType::Pin, root);
        Make([&] { return std::make_unique<MetadataPinPreloader>(params, nodeKv.get()); });
    }

    static std::string Text(const TupleRange& range)
    {
        return range.begin.ToString() + ".." + range.end.ToString();
    }
    std::string Ranges(std::vector<TupleRange> ranges) const
    {
        std::string text;
        for (const TupleRange& range : ranges)
        {
            // Ranges follow one another without a separator, in the order given, so swapping two
            // of them changes the text and fails the comparison.
            text += "[" + Text(range) + "]";
        }
        return text;
    }
    std::string EntryRanges(const FileId& id, bool directory = false) const
    {
        // An entry has one range of its own; a directory adds a second one from
        // MakeDirEntriesRange, and the preloader must send the two in this order.
        std::vector<TupleRange> ranges{nodeKv->MakeEntryRange(id)};
        if (directory)
        {
            ranges.push_back(nodeKv->MakeDirEntriesRange(id));
        }
        return Ranges(ranges);
    }

    // One line per IO issued: "pin <ranges>", "unpin-ranges <ranges>", "fetch <counter>:<block>
    // flags <flags>", "unpin <counter>".
    std::vector<std::string> Issued() const
    {
        std::vector<std::string> lines;
        for (const HeldController::Held& io : controller.issued)
        {
            switch (io.kind)
            {
            case Kind::Fetch:
                lines.push_back("fetch " + std::to_string(io.request->id.fileId.GetCounter()) +
                                ":" + std::to_string(io.request->blocks.first) + " flags " +
                                std::to_string(io.request->flags));
                break;
            case Kind::PinRanges:
                lines.push_back("pin " + Ranges(io.ranges));
                break;
            case Kind::UnpinRanges:
                lines.push_back("unpin-ranges " + Ranges(io.ranges));
                break;
            case Kind::Unpin:
                lines.push_back("unpin " + std::to_string(io.id.GetCounter()));
                break;
            }
        }
        return lines;
    }

    std::unique_ptr<NodeKvHelper> nodeKv;
};

// Walk order: top, file, empty, link (children in the reverse of their listing).
TEST_F(MetadataPreloadersTest, PinPinsEachEntrysRangesBeforeItsBlocks)
{
    Fs([](FakePreloadFileSystem& fs) {
        fs.Add(FileId(), Top, "top", FsEntry::Type::Directory);
        // A link gets its ranges pinned but no block fetched, although its size is 100; the total
        // of 2 files below leaves it out as well.
        fs.Add(Top, Link, "link", FsEntry::Type::Link, 100);
        fs.Add(Top, Empty, "empty", FsEntry::Type::File, 0);
        fs.Add(Top, File, "file", FsEntry::Type::File, 2 * BlockSize);
    });
    MakePin(Top);
    LogCapture log("PreloaderTest", LogLevel::Debug);
    Walk();
    EXPECT_EQ(Issued(), (std::vector<std::string>{
                            "pin " + EntryRanges(Top, true),
                            "pin " + EntryRanges(File),
                            "fetch 11:0 flags 14",
                            "fetch 11:1 flags 14",
                            "pin " + EntryRanges(Empty),
                            "pin " + EntryRanges(Link),
                        }));
    EXPECT_EQ(preloader->GetState(), PreloaderState::Completed);
    EXPECT_EQ(preloader->GetTotalFiles(), 2u);
    EXPECT_EQ(log.Count(LogLevel::Debug, "Preloading empty file empty completed."), 1u);
    EXPECT_EQ(controller.finished, 1);
}

TEST_F(MetadataPreloadersTest, FailedRangePinIsRepeatedAndNothingElseGoesMeanwhile)
{
    Fs([](FakePreloadFileSystem& fs) { fs.Add(FileId(), File, "file", FsEntry::Type::File, 1); });
    MakePin(File);
    Run([&] {
        EXPECT_TRUE(preloader->TryIssueIo());
        // In flight: no second IO.
        EXPECT_FALSE(preloader->TryIssueIo());
        // The failed pin leaves file as the current entry: the same ranges go out again, and its
        // block follows only after they succeed. One byte makes one block, hence three IOs in all.
        controller.CompleteOne(0, true);
        EXPECT_EQ(preloader->GetState(), PreloaderState::Running);
        EXPECT_TRUE(preloader->TryIssueIo());
        controller.CompleteOne();
        EXPECT_TRUE(preloader->TryIssueIo());
        controller.CompleteOne();
        EXPECT_EQ(preloader->GetState(), PreloaderState::Completed);
    });
    EXPECT_EQ(Issued(),
              (std::vector<std::string>{"pin " + EntryRanges(File), "pin " + EntryRanges(File),
                                        "fetch 11:0 flags 14"}));
}

// A block of an earlier file handed back after the walk reached its last entry, a directory.
TEST_F(MetadataPreloadersTest, PinWaitsForABlockHandedBackAfterItsLastEntry)
{
    Fs([](FakePreloadFileSystem& fs) {
        fs.Add(FileId(), Top, "top", FsEntry::Type::Directory);
        fs.Add(Top, Dir, "dir", FsEntry::Type::Directory);
        fs.Add(Top, File, "file", FsEntry::Type::File, 1);
    });
    MakePin(Top);
    Run([&] {
        preloader->TryIssueIo(); // top's ranges
        controller.CompleteOne();
        preloader->TryIssueIo(); // file's ranges
        controller.CompleteOne();
        preloader->TryIssueIo(); // file, block 0
        preloader->TryIssueIo(); // dir's ranges
        // The range pin of a new entry does not wait for the blocks of earlier files: held has the
        // fetch at index 0 and dir's ranges at index 1.
        ASSERT_EQ(controller.held.size(), 2u);
        // Finishing dir's ranges first leaves the block as the last open work. Handing it back
        // then must keep the state at Running, or the block would never be fetched again.
        controller.CompleteOne(1);
        controller.CompleteOne(0, true);
        EXPECT_EQ(preloader->GetState(), PreloaderState::Running);
        EXPECT_TRUE(preloader->TryIssueIo());
        controller.CompleteOne();
        EXPECT_EQ(preloader->GetState(), PreloaderState::Completed);
    });
    EXPECT_EQ(Issued().back(), "fetch 11:0 flags 14");
}

TEST_F(MetadataPreloadersTest, ResetWalksAgainFromTheRoot)
{
    Fs([](FakePreloadFileSystem& fs) {
        fs.Add(FileId(), Top, "top", FsEntry::Type::Directory);
        fs.Add(Top, File, "file", FsEntry::Type::File, 1);
    });
    MakePin(Top);
    LogCapture log("PreloaderTest", LogLevel::Info);
    Run([&] {
        preloader->TryIssueIo();
        controller.CompleteOne();
        preloader->TryIssueIo(); // file's ranges, in flight across the reset
        // The reset comes with a range pin in flight, whose completion arrives only after Reset
        // was called. It must not pass for the completion of top's ranges, which the third
        // expected line shows being pinned again.
        preloader->Reset();
        controller.CompleteOne();
    });
    EXPECT_TRUE(log.Contains(LogLevel::Info, "Preloading for top reset with type pin"));
    Walk();
    EXPECT_EQ(Issued(), (std::vector<std::string>{
                            "pin " + EntryRanges(Top, true),
                            "pin " + EntryRanges(File),
                            "pin " + EntryRanges(Top, true),
                            "pin " + EntryRanges(File),
                            "fetch 11:0 flags 14",
                        }));
    EXPECT_EQ(preloader->GetState(), PreloaderState::Completed);
}

// Walk order: top, file, empty, and kept with all below it passed over.
TEST_F(MetadataPreloadersTest, UnpinPassesOverTheOtherPinnedRoots)
{
    Fs([](FakePreloadFileSystem& fs) {
        fs.Add(FileId(), Top, "top", FsEntry::Type::Directory);
        // Listed first, so its turn comes last. Neither its own ranges nor those of keptFile are
        // released, since both still belong to another pinned root.
        fs.Add(Top, Kept, "kept", FsEntry::Type::Directory);
        fs.Add(Kept, KeptFile, "keptFile", FsEntry::Type::File, 1);
        fs.Add(Top, Empty, "empty", FsEntry::Type::File, 0);
        fs.Add(Top, File, "file", FsEntry::Type::File, 1);
    });
    const Preloader::Params params = Params(PreloadType::Unpin, Top);
    Make([&] {
        return std::make_unique<MetadataUnpinPreloader>(params, std::vector<FileId>{Kept},
                                                        nodeKv.get());
    });
    Walk();
    // Release takes the ranges before the blocks, as pinning does. A file with data needs both
    // IOs, while top and empty need the ranges alone.
    EXPECT_EQ(Issued(), (std::vector<std::string>{
                            "unpin-ranges " + EntryRanges(Top, true),
                            "unpin-ranges " + EntryRanges(File),
                            "unpin 11",
                            "unpin-ranges " + EntryRanges(Empty),
                        }));
    EXPECT_EQ(preloader->GetState(), PreloaderState::Completed);
    EXPECT_EQ(preloader->GetType(), PreloadType::Unpin);

    // The walk of version-3 filespaces: data only, files with blocks only.
    ScopedFilespaceVersion v3(FilespaceVersion::V3);
    controller.issued.clear();
    Make([&] { return std::make_unique<UnpinPreloader>(params, std::vector<FileId>{Kept}); });
    Walk();
    EXPECT_EQ(Issued(), (std::vector<std::string>{"unpin 11"}));
    EXPECT_EQ(preloader->GetState(), PreloaderState::Completed);
    Run([&] { EXPECT_THROW(preloader->Reset(), NotImplementedException); });
}

// The last entry has no data: its failed range release is all that is left to do.
TEST_F(MetadataPreloadersTest, FailedRangeReleaseOfTheLastEntryIsRepeated)
{
    Fs([](FakePreloadFileSystem& fs) { fs.Add(FileId(), Empty, "empty", FsEntry::Type::File); });
    const Preloader::Params params = Params(PreloadType::Unpin, Empty);
    Make([&] {
        return std::make_unique<MetadataUnpinPreloader>(params, std::vector<FileId>{},
                                                        nodeKv.get());
    });
    Run([&] {
        EXPECT_TRUE(preloader->TryIssueIo());
        // A failed release must not count as done: the walk has no later entry to go on with, so
        // the state stays Running until the second try succeeds.
        controller.CompleteOne(0, true);
        EXPECT_EQ(preloader->GetState(), PreloaderState::Running);
        EXPECT_TRUE(preloader->TryIssueIo());
        controller.CompleteOne();
        EXPECT_EQ(preloader->GetState(), PreloaderState::Completed);
    });
    EXPECT_EQ(Issued().size(), 2u);
}

TEST(FsEntryStateJsonTest, MembersAndTheirTexts)
{
    struct Case
    {
        // Plain bytes, so that values outside the known texts can be cast in: 7 as pin state and 3
        // as remote state both come out as "Unknown", while 3 as pin state is "Failed".
        std::uint8_t pin;
        std::uint8_t remote;
        bool flags;
        std::string json;
    };
    // The whole text is compared, member names and order included. Poco::JSON::Object sorts its
    // keys unless told to keep insertion order, hence the alphabetical members.
    const Case cases[] = {
        {0, 0, false,
         R"({"IsDirty":"no","IsExternalFile":"no","IsVirtual":"no","PinState":"NotPinned","RemoteUpload":"no"})"},
        {1, 1, true,
         R"({"IsDirty":"yes","IsExternalFile":"yes","IsVirtual":"yes","PinState":"Pinning","RemoteUpload":"yes"})"},
        {2, 2, false,
         R"({"IsDirty":"no","IsExternalFile":"no","IsVirtual":"no","PinState":"Pinned","RemoteUpload":"stuck"})"},
        {3, 3, false,
         R"({"IsDirty":"no","IsExternalFile":"no","IsVirtual":"no","PinState":"Failed","RemoteUpload":"Unknown"})"},
        {7, 0, false,
         R"({"IsDirty":"no","IsExternalFile":"no","IsVirtual":"no","PinState":"Unknown","RemoteUpload":"no"})"},
    };
    for (const Case& c : cases)
    {
        FsEntryState state;
        state.pinState = static_cast<EntryPinState>(c.pin);
        state.remoteData = static_cast<FsEntryState::RemoteData>(c.remote);
        state.isDirty = c.flags;
        state.isRestrictedView = c.flags;
        state.isExternal = c.flags;
        Poco::JSON::Object object;
        WriteFsEntryStateJson(state, object);
        std::ostringstream text;
        object.stringify(text);
        // Cast to int because a std::uint8_t streams as a character, which would not show the
        // failing case readably.
        EXPECT_EQ(text.str(), c.json) << int(c.pin);
    }
}

} // namespace MetadataPreloadersTestLocal
