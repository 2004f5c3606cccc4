/*
 * Checks the id, chain and version lookups that V3::SnapshotManager offers over its list of
 * snapshots. A small subclass fills the inherited list straight from pairs of id and state, so no
 * hub, store or actor takes part. The tests compare the lookups, mostly rendered as short texts,
 * with literal results.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotManager.h"
#include "MetaStore/Common/SnapshotException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The lookups over a list as the concrete manager would have loaded it; the hub-facing
// operations are not reached by these tests.
class ListedSnapshotsManager : public V3::SnapshotManager
{
public:
    explicit ListedSnapshotsManager(const std::vector<std::pair<std::uint32_t, SnapshotState>>& ids)
        : V3::SnapshotManager(5000)
    {
        for (const auto& [id, state] : ids)
        {
            SnapshotInfo info;
            info.id = id;
            info.state = state;
            // The version is derived from the id so that a test can tell which snapshot it came
            // from: id 3 gets counter 30 on node 0, which prints as {0:30}.
            info.version = VersionVector{Version(0, id * 10)};
            snapshots.push_back(info);
        }
    }

    SnapshotList CreateSnapshot(const std::string&) override { Refuse(); }
    SnapshotList CreateScheduledSnapshot(const std::string&, const boost::uuids::uuid&) override
    {
        Refuse();
    }
    SnapshotList DeleteSnapshot(std::uint32_t) override { Refuse(); }
    SnapshotList ListSnapshots() override { return snapshots; }
    SnapshotStats GetSnapshotStats() const override { Refuse(); }
    SnapshotEntries RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler>) override { Refuse(); }
    void DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler>) override { Refuse(); }
    void Open() override {}
    void CheckSnapshots() override {}
    void HandleKeyUpdate(KeyStoreOperation, const ConstTuple&, const ConstTuple&,
                         const ConstTuple&) override
    {}
    void CleanupSnapshots() override {}

private:
    // Being noreturn lets the overrides with a return type end in this call without a return
    // statement.
    [[noreturn]] static void Refuse() { throw NotImplementedException(); }
};

std::string Ids(const std::vector<std::uint32_t>& ids)
{
    std::string text;
    for (std::uint32_t id : ids)
    {
        // The separator depends on the text so far, so the first id gets none: 3, 7, 9 gives "(3 7
        // 9)" and an empty list gives "()".
        text += (text.empty() ? "" : " ") + std::to_string(id);
    }
    return "(" + text + ")";
}

TEST(SnapshotManagerChainTest, ChainsFollowTheList)
{
    const ListedSnapshotsManager ordered(
        {{3, SnapshotState::Valid}, {7, SnapshotState::Deleting}, {9, SnapshotState::Valid}});
    const ListedSnapshotsManager unordered(
        {{7, SnapshotState::Valid}, {3, SnapshotState::Valid}, {9, SnapshotState::Valid}});
    const ListedSnapshotsManager empty({});
    struct ChainCase
    {
        // Held by reference, so the managers have to outlive the cases.
        const ListedSnapshotsManager& manager;
        std::uint32_t id;
        std::string chain;
    };
    // A chain runs from the given id to the end of the list in list order, not id order: in the
    // list 7 3 9, id 7 gives all three and id 3 gives 3 and 9. The Deleting snapshot 7 stays in
    // its chain, and an unlisted id gives an empty one.
    const std::vector<ChainCase> cases = {
        {ordered, 7, "(7 9)"},     {ordered, 9, "(9)"},   {ordered, 3, "(3 7 9)"},
        {ordered, 5, "()"},        {ordered, 10, "()"},   {unordered, 3, "(3 9)"},
        {unordered, 7, "(7 3 9)"}, {unordered, 9, "(9)"}, {empty, 1, "()"},
    };
    for (const ChainCase& chain : cases)
    {
        SCOPED_TRACE(Ids(chain.manager.GetSnapshotIds()) + " chain of " + std::to_string(chain.id));
        EXPECT_EQ(Ids(chain.manager.GetSnapshotChain(chain.id)), chain.chain);
    }
    EXPECT_EQ(Ids(ordered.GetSnapshotIds()), "(3 7 9)");
    EXPECT_EQ(Ids(unordered.GetSnapshotIds()), "(7 3 9)");
}

TEST(SnapshotManagerChainTest, VersionOfEveryListedSnapshot)
{
    const ListedSnapshotsManager manager(
        {{7, SnapshotState::Valid}, {3, SnapshotState::Deleting}, {9, SnapshotState::Invalid}});
    EXPECT_EQ(manager.GetSnapshotVersion(3).ToString(), "{0:30}");
    EXPECT_EQ(manager.GetSnapshotVersion(7).ToString(), "{0:70}");
    EXPECT_EQ(manager.GetSnapshotVersion(9).ToString(), "{0:90}");

    try
    {
        // An unlisted id throws instead of yielding an empty version.
        manager.GetSnapshotVersion(5);
        ADD_FAILURE() << "expected SnapshotDoesNotExistException";
    }
    catch (const SnapshotDoesNotExistException& error)
    {
        EXPECT_EQ(error.GetSnapshotId(), 5u);
        EXPECT_EQ(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat(),
                  std::string("Snapshot does not exist"));
    }
    EXPECT_EQ(Ids(manager.GetSnapshotIds()), "(7 3 9)");
}

} // namespace
