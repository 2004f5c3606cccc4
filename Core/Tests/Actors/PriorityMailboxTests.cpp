/*
 * Checks how the mailbox picks the next message: priorities fall into four bands, order is kept
 * within a band, and budgets stop busy upper bands from starving the lower ones. Tests push tagged
 * messages, pop them in a row and compare the order. The rest covers ownership of queued messages
 * and the flag that lets one party at a time schedule the mailbox.
 */
#include "Actors/PriorityMailbox.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
class TaggedMessage : public Message
{
public:
    TaggedMessage(MessagePriority priority, int tag, int* destroyed = nullptr)
        : m_priority(priority)
        , m_tag(tag)
        , m_destroyed(destroyed)
    {}
    // Counts destructions through the optional pointer; the counter has to outlive the message.
    ~TaggedMessage() override
    {
        if (m_destroyed != nullptr)
        {
            ++*m_destroyed;
        }
    }
    MessagePriority GetPriority() const override { return m_priority; }
    int GetTag() const { return m_tag; }

private:
    MessagePriority m_priority;
    int m_tag;
    int* m_destroyed;
};

// Stops early at an empty mailbox, so a count above the number of messages, such as 10 for five,
// is fine. Each popped message is destroyed at the end of its round.
std::vector<int> PopPriorities(PriorityMailbox& mailbox, std::size_t count)
{
    std::vector<int> priorities;
    for (std::size_t i = 0; i < count; ++i)
    {
        std::unique_ptr<Message> message = mailbox.Pop();
        if (!message)
        {
            break;
        }
        priorities.push_back(message->GetPriority());
    }
    return priorities;
}
} // namespace

TEST(PriorityMailboxTest, PrioritiesMapToTheirBands)
{
    // The pairs sit on the band edges: 6 and 5, 1 and 0, -4 and -5, plus both ends of the value
    // range.
    const std::vector<std::pair<int, int>> cases = {{127, 0}, {10, 0}, {6, 0},  {5, 1},   {1, 1},
                                                    {0, 2},   {-4, 2}, {-5, 3}, {-128, 3}};
    for (const auto& [priority, band] : cases)
    {
        EXPECT_EQ(PriorityMailbox::BandOf(static_cast<MessagePriority>(priority)), band)
            << "priority " << priority;
    }
}

TEST(PriorityMailboxTest, BudgetsLetLowerBandsThrough)
{
    PriorityMailbox mailbox;
    for (int priority : {10, 10, 10, 5, 0})
    {
        mailbox.Push(std::make_unique<TaggedMessage>(priority, 0));
    }
    EXPECT_EQ(PopPriorities(mailbox, 10), (std::vector<int>{10, 10, 5, 10, 0}));
    EXPECT_FALSE(mailbox.HasMessages());
    EXPECT_EQ(mailbox.Pop(), nullptr);
}

TEST(PriorityMailboxTest, TwoBandsAlternateByTheirBudgets)
{
    PriorityMailbox mailbox;
    for (int i = 0; i < 20; ++i)
    {
        mailbox.Push(std::make_unique<TaggedMessage>(10, i));
        mailbox.Push(std::make_unique<TaggedMessage>(5, i));
    }
    // Band 0 gets two messages per turn, band 1 one. After its second message band 1 has spent its
    // budget, and with nothing below it band 0 goes on, hence four tens in a row.
    EXPECT_EQ(PopPriorities(mailbox, 11),
              (std::vector<int>{10, 10, 5, 10, 10, 5, 10, 10, 10, 10, 5}));
}

TEST(PriorityMailboxTest, SpentLowerBandPassesItsTurnDown)
{
    // Bands 0, 1 and 3 hold messages: band 3 gets a turn when band 1 has spent its budget too.
    PriorityMailbox mailbox;
    for (int i = 0; i < 10; ++i)
    {
        mailbox.Push(std::make_unique<TaggedMessage>(10, i));
        mailbox.Push(std::make_unique<TaggedMessage>(5, i));
        mailbox.Push(std::make_unique<TaggedMessage>(-5, i));
    }
    EXPECT_EQ(PopPriorities(mailbox, 9), (std::vector<int>{10, 10, 5, 10, 10, 5, 10, 10, -5}));
}

TEST(PriorityMailboxTest, SingleBandIsNeverHeldBackAndKeepsOrder)
{
    PriorityMailbox mailbox;
    for (int i = 0; i < 7; ++i)
    {
        mailbox.Push(std::make_unique<TaggedMessage>(-5, i));
    }
    for (int i = 0; i < 7; ++i)
    {
        std::unique_ptr<Message> message = mailbox.Pop();
        ASSERT_NE(message, nullptr);
        // All share one priority, so the tag is what reveals the order.
        EXPECT_EQ(static_cast<TaggedMessage&>(*message).GetTag(), i);
    }
    EXPECT_EQ(mailbox.Pop(), nullptr);
}

TEST(PriorityMailboxTest, DestructionDestroysQueuedMessages)
{
    int destroyed = 0;
    {
        PriorityMailbox mailbox;
        for (int priority : {10, 5, 0, -5})
        {
            mailbox.Push(std::make_unique<TaggedMessage>(priority, 0, &destroyed));
        }
        // The returned pointer is discarded, which destroys that message at once; the other three
        // go with the mailbox.
        mailbox.Pop();
        EXPECT_EQ(destroyed, 1);
    }
    EXPECT_EQ(destroyed, 4);
}

TEST(PriorityMailboxTest, SchedulingFlagIsTakenOnce)
{
    PriorityMailbox mailbox;
    EXPECT_TRUE(mailbox.TrySchedule());
    EXPECT_FALSE(mailbox.TrySchedule());
    // Released with an empty mailbox: the flag stays free for the next pusher.
    EXPECT_FALSE(mailbox.ReleaseAndReclaim());
    EXPECT_FALSE(mailbox.IsScheduled());
    EXPECT_TRUE(mailbox.TrySchedule());
    // Released with mail waiting: the holder takes it back at once.
    mailbox.Push(std::make_unique<TaggedMessage>(0, 0));
    EXPECT_TRUE(mailbox.ReleaseAndReclaim());
    EXPECT_TRUE(mailbox.IsScheduled());
}
