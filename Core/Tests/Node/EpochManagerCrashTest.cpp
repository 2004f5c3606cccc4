/*
 * Checks that an epoch file survives the death of the process writing it. A child process saves a
 * known sequence of pairs and reports the start and end of each save through a descriptor; the
 * parent waits for a chosen save, sleeps briefly, kills the child and reads the remaining reports.
 * The last report tells which pairs a fresh manager may load from the same folder.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/KilledChild.h"
#include "Node/EpochManager.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <tuple>

namespace EpochManagerCrashTestLocal {

using Stored = std::tuple<std::uint64_t, bool>;

// The pair of the i-th save: numbers of changing length, so that saves both grow the file and
// are padded, each pair told apart from every other.
Stored SaveNumber(std::uint64_t i)
{
    // For example, 1 gives (1000003, true), 2 gives (2, true) and 3 gives (3000009, false). Even
    // numbers stay even and odd ones stay odd, so no two saves share an epoch.
    return {i % 2 == 1 ? i * 1000003u : i, i % 3 != 0};
}

// Sent as raw bytes, once with `done` false before a save and once with `done` true after it.
struct Report
{
    std::uint64_t save;
    bool done;
};

class EpochManagerCrashTest : public ::testing::Test
{
protected:
    EpochManagerCrashTest()
        : folder(std::filesystem::temp_directory_path() /
                 ("EpochManagerCrashTest-" + std::to_string(::getpid())))
    {}

    ~EpochManagerCrashTest() override { std::filesystem::remove_all(folder); }

    EpochManager Open() { return EpochManager({folder.string(), 1, nullptr, nullptr}); }

    // A child saves pair after pair and is killed `delay` after it starts save `target`; the next
    // start must read the last completed save or the one in progress, or refuse the file.
    void KillAndCheck(std::uint64_t target, std::chrono::microseconds delay)
    {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        {
            // Pair 0 is saved in full before the child starts, so a kill inside save 1 also has a
            // previous pair to fall back on.
            EpochManager manager = Open();
            const auto [epoch, acknowledged] = SaveNumber(0);
            manager.SaveEpoch(epoch, acknowledged);
        }
        KilledChild child([this](int reportFd) {
            EpochManager manager = Open();
            for (std::uint64_t i = 1; i < 1000000; ++i)
            {
                // Reported before the save begins, so the file can never hold a pair newer than
                // the last one reported.
                Report report{i, false};
                (void)::write(reportFd, &report, sizeof(report));
                const auto [epoch, acknowledged] = SaveNumber(i);
                manager.SaveEpoch(epoch, acknowledged);
                report.done = true;
                (void)::write(reportFd, &report, sizeof(report));
            }
            ::_exit(0);
        });
        Report report{};
        // Skips reports until the target save is announced, or until no more can be read.
        while (child.Read(report) && !(report.save == target && !report.done))
        {}
        std::this_thread::sleep_for(delay);
        child.Kill();
        // The child ran on during the delay, so reports may be waiting. With target 5 the last one
        // may be, say, save 40 not done, and then pair 40 or pair 39 is accepted.
        Report last = report;
        while (child.Read(report))
        {
            last = report;
        }
        SCOPED_TRACE("killed in save " + std::to_string(last.save) +
                     (last.done ? " after it ended" : ""));

        EpochManager next = Open();
        try
        {
            const Stored loaded = next.LoadEpoch();
            if (last.done)
            {
                EXPECT_EQ(loaded, SaveNumber(last.save));
            }
            else
            {
                // The new pair is also right when the kill fell after the save but before its
                // closing report.
                EXPECT_TRUE(loaded == SaveNumber(last.save) || loaded == SaveNumber(last.save - 1))
                    << std::get<0>(loaded) << ", " << std::get<1>(loaded);
            }
        }
        catch (const MetadataCorruptedException&)
        {}
    }

    void KillAtRandomMoments(int rounds)
    {
        // The seed is traced so that a failing run's targets and delays can be drawn again; the
        // exact moment of the kill still depends on scheduling.
        const unsigned seed = std::random_device{}();
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        // Stops at the first failure, since the next round would delete the folder that shows it.
        for (int round = 0; round < rounds && !HasFailure(); ++round)
        {
            SCOPED_TRACE("round " + std::to_string(round));
            const std::uint64_t target =
                std::uniform_int_distribution<std::uint64_t>(1, 20)(random);
            const auto delay =
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random));
            KillAndCheck(target, delay);
        }
    }

    std::filesystem::path folder;
};

TEST_F(EpochManagerCrashTest, AKillInsideASaveLeavesTheOldOrTheNewEpoch)
{
    KillAtRandomMoments(10);
}

// The long form, run by hand: --gtest_also_run_disabled_tests.
TEST_F(EpochManagerCrashTest, DISABLED_KillsInsideSavesInALongLoop)
{
    KillAtRandomMoments(400);
}

} // namespace EpochManagerCrashTestLocal
