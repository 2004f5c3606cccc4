#include "Actors/Prioritizer/MessagePriorityQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace MessagePriorityQueueTestsLocal {
namespace {

struct Item
{
    std::int8_t priority;
    char band;
    int number;
};

// Pops `count` items and returns their band letters in the order they came out.
std::string Drain(MessagePriorityQueue<Item*>& queue, std::size_t count)
{
    std::string order;
    for (std::size_t i = 0; i < count; ++i)
    {
        order += queue.PopFront()->band;
    }
    return order;
}

class QueueFixture
{
public:
    void Push(char band, int count, std::int8_t priority)
    {
        for (int i = 0; i < count; ++i)
        {
            items.push_back({priority, band, i});
            queue.PushBack(&items.back());
        }
    }

    std::deque<Item> items;
    MessagePriorityQueue<Item*> queue{5};
};

struct SequenceCase
{
    const char* name;
    int high;
    int middle;
    int low;
    std::string order;
};

TEST(MessagePriorityQueueTest, BandsTakeTurnsByTheirRunBudget)
{
    const std::vector<SequenceCase> cases = {
        {"all three bands", 12, 3, 2, "HHHHHMHHHHHMHHMLL"},
        {"high and low", 7, 0, 2, "HHHHHLHHL"},
        {"middle and low", 0, 12, 2, "MMMMMLMMMMMLMM"},
        {"only low", 0, 0, 3, "LLL"},
        {"full queue, one round of 36", 40, 10, 3,
         "HHHHHMHHHHHMHHHHHMHHHHHMHHHHHMHHHHHL"
         "HHHHHMHHHHHMMMMLL"},
    };
    for (const SequenceCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        QueueFixture fixture;
        fixture.Push('H', c.high, 3);
        fixture.Push('M', c.middle, 0);
        fixture.Push('L', c.low, -7);
        EXPECT_EQ(Drain(fixture.queue, c.order.size()), c.order);
        EXPECT_TRUE(fixture.queue.IsEmpty());
    }
}

TEST(MessagePriorityQueueTest, HighAndMiddleOnlyGiveTheLowTurnBackToHigh)
{
    QueueFixture fixture;
    fixture.Push('H', 100, 1);
    fixture.Push('M', 20, -4);
    const std::string run = "HHHHHM";
    std::string expected;
    for (int i = 0; i < 5; ++i)
    {
        expected += run;
    }
    expected += "HHHHHHHHHHM";
    // From then on 30 high and 5 middle per 35 items.
    expected += "HHHHHMHHHHHMHHHHHMHHHHHMHHHHHHHHHHM";
    EXPECT_EQ(Drain(fixture.queue, expected.size()), expected);
}

TEST(MessagePriorityQueueTest, BandBoundariesAndPushFront)
{
    QueueFixture fixture;
    const std::vector<std::pair<std::int8_t, char>> priorities = {
        {0, 'M'}, {1, 'H'}, {-4, 'M'}, {-5, 'L'}, {100, 'H'}, {-128, 'L'}, {127, 'H'}};
    for (const auto& [priority, band] : priorities)
    {
        for (bool front : {false, true})
        {
            MessagePriorityQueue<Item*> queue(5);
            Item item{priority, band, 0};
            Item probe{priority, band, 1};
            // One item of every band ahead, so the popped order shows where the item went.
            Item high{1, 'H', 9}, middle{0, 'M', 9}, low{-5, 'L', 9};
            queue.PushBack(&high);
            queue.PushBack(&middle);
            queue.PushBack(&low);
            queue.PushBack(&probe);
            front ? queue.PushFront(&item) : queue.PushBack(&item);
            std::vector<Item*> popped;
            while (!queue.IsEmpty())
            {
                popped.push_back(queue.PopFront());
            }
            std::vector<Item*> sameBand;
            for (Item* p : popped)
            {
                if (p->band == band)
                {
                    sameBand.push_back(p);
                }
            }
            SCOPED_TRACE(std::to_string(priority) + (front ? " front" : " back"));
            ASSERT_EQ(sameBand.size(), 3u);
            if (front)
            {
                EXPECT_EQ(sameBand[0], &item);
            }
            else
            {
                EXPECT_EQ(sameBand[2], &item);
            }
        }
    }
}

TEST(MessagePriorityQueueTest, PushedToFrontWaitsForItsBandsTurn)
{
    QueueFixture fixture;
    fixture.Push('H', 7, 2);
    Item urgent{0, 'U', 0};
    fixture.queue.PushFront(&urgent);
    EXPECT_EQ(Drain(fixture.queue, 8), "HHHHHUHH");
}

TEST(MessagePriorityQueueTest, EmptyQueueThrowsAndKeepsItsCredits)
{
    QueueFixture fixture;
    fixture.Push('H', 3, 1);
    EXPECT_EQ(Drain(fixture.queue, 3), "HHH");
    try
    {
        fixture.queue.PopFront();
        FAIL() << "no exception";
    }
    catch (const InternalErrorException& error)
    {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("\nWhat: MessagePriorityQueue<T>::PopFront "
                                                       "called on an empty queue\n"));
        EXPECT_THAT(error.what(), ::testing::HasSubstr("Prioritizer/MessagePriorityQueue.h"));
    }
    // Credits carry over the empty time: two more high items finish the run, then middle.
    fixture.Push('H', 4, 1);
    fixture.Push('M', 1, 0);
    EXPECT_EQ(Drain(fixture.queue, 5), "HHMHH");
    EXPECT_THROW(MessagePriorityQueue<Item*>(0), std::invalid_argument);
}

} // namespace
} // namespace MessagePriorityQueueTestsLocal
