#include "Common/KilledChild.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "Metadata/FileSystemManagerTestSupport.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeRefHelper.h"
#include "Metadata/MetadataTestSupport.h"

#include <map>
#include <set>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemManagerKillTestLocal {

using namespace MetadataTest;

namespace {

using Type = FsEntry::Type;

// Changes a round makes, in order; the child reports each one once committed.
constexpr int ChangesPerRound = 8;
constexpr int Rounds = 300;

std::string Name(const char* stem, int round)
{
    return std::string(stem) + " " + std::to_string(round);
}

class FileSystemManagerKillTest : public ::testing::TestWithParam<FilespaceVersion>
{
protected:
    // The child: creations, moves (of a file and of a directory with its subtree) and directory
    // deletions over the client store on LMDB, reporting the number of changes committed.
    [[noreturn]] void RunChild(int reportFd)
    {
        int committed = 0;
        const auto report = [reportFd, &committed] {
            ++committed;
            if (::write(reportFd, &committed, sizeof(committed)) != sizeof(committed))
            {
                ::_exit(2);
            }
        };
        try
        {
            FsManagerWorld world(GetParam(), OpenLmdb(folder->Path()));
            const auto move = [&](const LinkId& from, const std::string& name, const LinkId& to,
                                  const std::string& newName) {
                world.Move(from, name, to, newName);
            };
            for (int round = 0; round < Rounds; ++round)
            {
                const LinkId dir = world.Create(Type::Directory, Root, Name("d", round)).linkId;
                report();
                const LinkId sub = world.Create(Type::Directory, dir, "sub").linkId;
                report();
                world.Create(Type::File, sub, "f1");
                report();
                world.Create(Type::Link, sub, "f2", "target");
                report();
                world.Create(Type::File, dir, "g");
                report();
                move(dir, "g", Root, Name("g", round));
                report();
                world.OnOwner([&] { world.manager->DeleteEntry(sub, Type::Directory); });
                report();
                if (round > 0)
                {
                    move(Root, Name("d", round - 1), dir, "prev");
                }
                report();
            }
        }
        catch (...)
        {
            ::_exit(4);
        }
        ::pause();
        ::_exit(3);
    }

    // Kills the child once it reported `changes` changes; returns the last number reported.
    int KillAfter(int changes)
    {
        KilledChild child([this](int fd) { RunChild(fd); });
        int last = 0;
        int report = 0;
        while (child.Read(report))
        {
            last = report;
            if (report >= changes)
            {
                break;
            }
        }
        const int status = child.Kill();
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
        while (child.Read(report))
        {
            last = report;
        }
        return last;
    }

    // Reopens the store: every forward record has its backward record and, from version 11, its
    // link record; no entry is listed twice (a move is whole); no entry lies under a directory
    // that has no record of its own (a directory deletion is whole); every change reported is
    // there, and every name decrypts.
    void ExpectWholeChanges(int reported)
    {
        FsManagerWorld world(GetParam(), OpenLmdb(folder->Path()), false);
        const auto records = world.Records();
        const NodeKvHelper& helper = world.store.Helper();

        std::set<LinkId> directories{Root};
        std::map<LinkId, int> listed;
        std::size_t bwdRecords = 0;
        for (const auto& [keyText, valueText] : records)
        {
            const ConstTuple key = TupleOfBytes(keyText);
            bwdRecords += NodeKvHelper::BwdBase::IsBwdKey(key) ? 1 : 0;
            if (!NodeKvHelper::FwdBase::IsFwdKey(key))
            {
                continue;
            }
            const ConstTuple value = TupleOfBytes(valueText);
            const LinkId link = helper.GetFwdHelper().GetLinkId(value);
            ++listed[link];
            std::uint8_t type = 0;
            helper.GetFwdHelper().ParseValue(
                value, FwdEntryFields(nullptr, nullptr, nullptr, &type, nullptr, nullptr));
            if (static_cast<Type>(type) == Type::Directory)
            {
                directories.insert(link);
            }
            const KeyValue bwd = helper.GetFwdHelper().MakeBwdKeyValue(ConstKeyValue{key, value});
            EXPECT_EQ(records.count(TupleBytes(bwd.key)), 1u) << "no backward record: " << key;
            if (GetParam() >= FilespaceVersion::V11)
            {
                const Tuple linkRecord = NodeKvHelper::NodeRefHelper::MakeKey(
                    helper.GetFwdHelper().GetEntryId(value), link);
                EXPECT_EQ(records.count(TupleBytes(linkRecord)), 1u) << "no link record: " << key;
            }
        }
        std::size_t fwdRecords = 0;
        for (const auto& [link, count] : listed)
        {
            EXPECT_EQ(count, 1) << link << " listed twice: a half move";
            fwdRecords += count;
        }
        EXPECT_EQ(bwdRecords, fwdRecords) << "a backward record without its forward record";
        for (const auto& [keyText, valueText] : records)
        {
            const ConstTuple key = TupleOfBytes(keyText);
            if (NodeKvHelper::FwdBase::IsFwdKey(key))
            {
                EXPECT_EQ(directories.count(NodeKvHelper::FwdBase::GetParentId(key)), 1u)
                    << "an orphan: " << key;
            }
        }

        // The rounds reported whole: the file moved to the root, the directory deleted, the
        // previous directory moved in; everything decrypts through a cold key chain.
        const int wholeRounds = reported / ChangesPerRound;
        world.OnOwner([&] {
            for (int round = 0; round < wholeRounds; ++round)
            {
                SCOPED_TRACE(round);
                LinkId dir;
                const bool last = round == wholeRounds - 1;
                EXPECT_TRUE(world.manager->TryGetEntryInfoByName(
                    Root, Name("g", round), nullptr, nullptr, nullptr, nullptr, nullptr));
                if (last)
                {
                    // Its last change may be the next round's move of this directory, committed
                    // but killed before it was reported.
                    const auto find = [&](const LinkId& parent, const std::string& name,
                                          LinkId* link) {
                        return world.manager->TryGetEntryInfoByName(parent, name, nullptr, link,
                                                                    nullptr, nullptr, nullptr);
                    };
                    LinkId next;
                    if (!find(Root, Name("d", round), &dir))
                    {
                        EXPECT_EQ(reported % ChangesPerRound, ChangesPerRound - 1);
                        ASSERT_TRUE(find(Root, Name("d", round + 1), &next));
                        ASSERT_TRUE(find(next, "prev", &dir));
                    }
                    EXPECT_FALSE(find(dir, "sub", nullptr));
                    EXPECT_EQ(find(dir, "prev", nullptr), round > 0);
                }
            }
            for (const QueryDirItem& item : world.manager->QueryDir(Root))
            {
                EXPECT_FALSE(item.name.empty());
            }
        });
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{GetParam()};
    const FileId Root = FileId::Root();
    std::unique_ptr<ScopedTempFolder> folder;
};

INSTANTIATE_TEST_SUITE_P(Versions, FileSystemManagerKillTest,
                         ::testing::Values(FilespaceVersion::V10, FilespaceVersion::V11),
                         [](const auto& info) {
                             return "V" + std::to_string(info.param.GetValue());
                         });

TEST_P(FileSystemManagerKillTest, KilledAmidCreationsMovesAndDeletionsEachChangeIsWholeOrAbsent)
{
    for (const int changes : {3, 21, 70})
    {
        SCOPED_TRACE(changes);
        folder = std::make_unique<ScopedTempFolder>();
        const int reported = KillAfter(changes);
        ASSERT_GE(reported, changes);
        ExpectWholeChanges(reported);
    }
}

} // namespace
} // namespace FileSystemManagerKillTestLocal
