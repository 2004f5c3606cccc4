#include "MetaStore/MetaStoreCache/EvictionObserversManager.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "Common/Tuple/Tuple.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

BoxedRange EvictionObservedRange(const char* begin, const char* end)
{
    return BoxedRange::FromTuples(MakeTuple(TupleElement::FromString(begin)),
                                  MakeTuple(TupleElement::FromString(end)));
}

// Records which observer heard of which range, in the order of the calls.
struct EvictionObserverLog
{
    std::vector<std::pair<int, std::string>> calls;

    StageEvictionNotice Action(int observer)
    {
        return [this, observer](const BoxedRange& range) {
            calls.emplace_back(observer, range.ToString());
        };
    }
};

StageEvictionFilter AcceptEveryEviction()
{
    return [](const BoxedRange&) { return true; };
}

} // namespace

TEST(EvictionObserversManagerTest, IdsAreNeverReusedAndOrderIsKept)
{
    EvictionObserversManager manager;
    EvictionObserverLog log;
    EXPECT_EQ(manager.RegisterEvictionObserver(AcceptEveryEviction(), log.Action(1)), 1u);
    EXPECT_EQ(manager.RegisterEvictionObserver(AcceptEveryEviction(), log.Action(2)), 2u);
    EXPECT_EQ(manager.RegisterEvictionObserver(AcceptEveryEviction(), log.Action(3)), 3u);
    manager.DeregisterEvictionObserver(2);
    EXPECT_EQ(manager.RegisterEvictionObserver(AcceptEveryEviction(), log.Action(4)), 4u);

    const BoxedRange range = EvictionObservedRange("a", "c");
    manager.NotifyEvicted(range);
    const std::vector<std::pair<int, std::string>> expected{
        {1, range.ToString()}, {3, range.ToString()}, {4, range.ToString()}};
    EXPECT_EQ(log.calls, expected);
}

TEST(EvictionObserversManagerTest, FilterSkipsAnObserverForThatRangeOnly)
{
    EvictionObserversManager manager;
    EvictionObserverLog log;
    manager.RegisterEvictionObserver(
        [](const BoxedRange& range) { return range == EvictionObservedRange("b", "b"); },
        log.Action(1));
    manager.RegisterEvictionObserver(AcceptEveryEviction(), log.Action(2));

    manager.NotifyEvicted(EvictionObservedRange("a", "a"));
    manager.NotifyEvicted(EvictionObservedRange("b", "b"));
    const std::vector<std::pair<int, std::string>> expected{
        {2, EvictionObservedRange("a", "a").ToString()},
        {1, EvictionObservedRange("b", "b").ToString()},
        {2, EvictionObservedRange("b", "b").ToString()}};
    EXPECT_EQ(log.calls, expected);
}

TEST(EvictionObserversManagerTest, UnknownIdIsRefusedAndChangesNothing)
{
    EvictionObserversManager manager;
    EvictionObserverLog log;
    manager.RegisterEvictionObserver(AcceptEveryEviction(), log.Action(1));
    manager.DeregisterEvictionObserver(1);
    for (const std::uint32_t id : {0u, 1u, 7u})
    {
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                      [&] { manager.DeregisterEvictionObserver(id); }),
                  "Invalid registration id")
            << id;
    }
    manager.RegisterEvictionObserver(AcceptEveryEviction(), log.Action(2));
    manager.NotifyEvicted(EvictionObservedRange("a", "a"));
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].first, 2);
}

TEST(EvictionObserversManagerTest, ThrowingActionStopsTheRoundForThatRange)
{
    EvictionObserversManager manager;
    EvictionObserverLog log;
    manager.RegisterEvictionObserver(AcceptEveryEviction(), [](const BoxedRange&) {
        throw std::runtime_error("observer failed");
    });
    manager.RegisterEvictionObserver(AcceptEveryEviction(), log.Action(2));
    EXPECT_THROW(manager.NotifyEvicted(EvictionObservedRange("a", "a")), std::runtime_error);
    EXPECT_TRUE(log.calls.empty());
}
