#include "Common/Thread/WaitableWord.h"

#include "Support/Peers/ThreadState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace WaitableWordTestLocal {

using namespace std::chrono_literals;

// Long enough that a lost wake-up shows as a false answer, never as a slow pass.
constexpr std::chrono::seconds NeverInATest{60};

} // namespace WaitableWordTestLocal

using namespace WaitableWordTestLocal;

TEST(WaitableWordTest, AnswersAtOnceForAMovedWordAndFalseAfterTheTimeout)
{
    WaitableWord word;
    const std::uint32_t start = word.Load();
    word.Advance();
    EXPECT_TRUE(word.WaitWhile(start, NeverInATest));

    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(word.WaitWhile(word.Load(), 2ms));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 2ms);
    EXPECT_EQ(word.Load(), start + 1);
}

// Threads asleep on the word (seen so in /proc) are all woken by one advance.
TEST(WaitableWordTest, OneAdvanceWakesEverySleeper)
{
    WaitableWord word;
    const std::uint32_t seen = word.Load();
    constexpr int Sleepers = 3;
    std::vector<std::atomic<pid_t>> ids(Sleepers);
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < Sleepers; ++i)
    {
        threads.emplace_back([&, i] {
            ids[i].store(CurrentThreadId());
            if (word.WaitWhile(seen, NeverInATest))
            {
                woken.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < Sleepers; ++i)
    {
        while (ids[i].load() == 0 || !ThreadSleeps(ids[i].load()))
        {
            std::this_thread::yield();
        }
    }
    word.Advance();
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(woken.load(), Sleepers);
}

// Two threads hand a turn back and forth, each sleeping until the other's advance: a wake-up
// lost between the look and the sleep leaves a waiter to its timeout.
TEST(WaitableWordTest, NoWakeUpIsLostInAPingPong)
{
    WaitableWord ping;
    WaitableWord pong;
    constexpr int Rounds = 20000;
    std::atomic<int> missed{0};
    std::thread partner([&] {
        for (int i = 0; i < Rounds; ++i)
        {
            if (!ping.WaitWhile(static_cast<std::uint32_t>(i), NeverInATest))
            {
                missed.fetch_add(1);
                return;
            }
            pong.Advance();
        }
    });
    for (int i = 0; i < Rounds && missed.load() == 0; ++i)
    {
        ping.Advance();
        if (!pong.WaitWhile(static_cast<std::uint32_t>(i), NeverInATest))
        {
            missed.fetch_add(1);
        }
    }
    partner.join();
    EXPECT_EQ(missed.load(), 0);
    EXPECT_EQ(pong.Load(), static_cast<std::uint32_t>(Rounds));
}
