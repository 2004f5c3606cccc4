/*
 * Checks the hex text of bytes and UUIDs, the MD5 digests given by NameToUuidString, and the
 * mixing of names into a UUID. Digests must stay correct when repeated, on several threads and
 * during process exit. The exit case takes two tests: a disabled one sets up a static object whose
 * destructor digests, and another starts it in a fresh process and reads the exit status.
 */
#include "Common/FreshProcess.h"
#include "Common/Utils/UuidHelpers.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace UuidHelpersTestsLocal {

constexpr const char* AbcDigest = "90-01-50-98-3C-D2-4F-B0-D6-96-3F-7D-28-E1-7F-72";

// Digests in its destructor, which runs at exit after the digest's own static and thread-local
// objects have gone; a wrong value or a throw ends the process with a status of its own.
struct DigestAtExit
{
    // An exception leaving a destructor would terminate the process, so it is turned into a
    // status. _exit is used because exit must not be called again while the process is already
    // exiting.
    ~DigestAtExit()
    {
        try
        {
            if (NameToUuidString("abc", 3) != AbcDigest)
            {
                ::_exit(3);
            }
        }
        catch (...)
        {
            ::_exit(4);
        }
    }
};

} // namespace UuidHelpersTestsLocal

TEST(UuidHelpersTest, DISABLED_DigestInADestructorAtExit)
{
    // Without the variable the test skips itself, so running the disabled tests in an ordinary
    // process does not set up the object.
    if (!std::getenv("ZT_DIGEST_AT_EXIT"))
    {
        GTEST_SKIP() << "runs only in a fresh process";
    }
    // OpenSSL's own clean-up at exit comes after every object made from here on.
    OPENSSL_init_crypto(0, nullptr);
    // Static objects are destroyed in reverse order of construction. This one must exist before
    // the digest call below, so that whatever static objects that call creates on first use are
    // gone when its destructor runs.
    static UuidHelpersTestsLocal::DigestAtExit atExit;
    EXPECT_EQ(NameToUuidString("abc", 3), UuidHelpersTestsLocal::AbcDigest);
}

TEST(UuidHelpersTest, ADigestAtExitStillGivesItsValue)
{
    // Status 0 means that the test passed and that the destructor did not replace the status with
    // 3 or 4.
    EXPECT_EQ(RunInFreshProcess("UuidHelpersTest.DISABLED_DigestInADestructorAtExit",
                                "ZT_DIGEST_AT_EXIT"),
              0);
}

TEST(UuidHelpersTest, WritesBytesAsHex)
{
    const std::vector<unsigned char> bytes = {0x0A, 0x1B, 0xFF, 0x00};
    // The separator stands between bytes and not at the end, and the flag selects upper case. A
    // null character as separator means none is written.
    EXPECT_EQ(BytesToHex(bytes.begin(), bytes.end(), true, '-'), "0A-1B-FF-00");
    EXPECT_EQ(BytesToHex(bytes.begin(), bytes.end(), false, '\0'), "0a1bff00");
    EXPECT_EQ(BytesToHex(bytes.begin(), bytes.begin(), true, ':'), "");
    // Where char is signed, 0xab is negative; it must still come out as "ab" and not as a
    // sign-extended number.
    const std::string text = "\x01\xab";
    EXPECT_EQ(BytesToHex(text.begin(), text.end(), false, ' '), "01 ab");
}

TEST(UuidHelpersTest, UuidTextOfZeroBytes)
{
    const boost::uuids::uuid zero{};
    const std::string text = UuidToString(zero);
    // 16 bytes give 32 digits and 15 separators, 47 characters in all, unlike the usual
    // 36-character UUID text.
    EXPECT_EQ(text.size(), 47u);
    EXPECT_EQ(text, "00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00");
}

TEST(UuidHelpersTest, NamesHashWithMd5)
{
    EXPECT_EQ(NameToUuidString("", 0), "D4-1D-8C-D9-8F-00-B2-04-E9-80-09-98-EC-F8-42-7E");
    EXPECT_EQ(NameToUuidString("abc", 3), "90-01-50-98-3C-D2-4F-B0-D6-96-3F-7D-28-E1-7F-72");
}

// A digest must not carry state over from the one before (a longer input, an empty one), nor
// from another thread's.
TEST(UuidHelpersTest, RepeatedDigestsOnSeveralThreadsKeepTheirValues)
{
    // The 300 characters span several of MD5's 64-byte blocks, so this digest leaves more behind
    // than the two short ones that follow it.
    std::string longText;
    for (int i = 0; i < 100; ++i)
    {
        longText += "abc";
    }
    // The order of long, empty and "abc" is fixed, because expectKnown walks the list in steps of
    // three.
    const auto digestAll = [&] {
        std::vector<std::string> digests;
        for (int round = 0; round < 50; ++round)
        {
            digests.push_back(NameToUuidString(longText.data(), longText.size()));
            digests.push_back(NameToUuidString("", 0));
            digests.push_back(NameToUuidString("abc", 3));
        }
        return digests;
    };
    const auto expectKnown = [](const std::vector<std::string>& digests) {
        for (std::size_t i = 0; i < digests.size(); i += 3)
        {
            EXPECT_EQ(digests[i], "F5-71-11-7A-CB-D8-15-3C-8D-C3-C8-1B-88-17-77-3A");
            EXPECT_EQ(digests[i + 1], "D4-1D-8C-D9-8F-00-B2-04-E9-80-09-98-EC-F8-42-7E");
            EXPECT_EQ(digests[i + 2], "90-01-50-98-3C-D2-4F-B0-D6-96-3F-7D-28-E1-7F-72");
        }
    };
    // The vector gets its full size before the threads start. Each thread writes to its own
    // element by reference, so the vector must not grow while they run.
    std::vector<std::vector<std::string>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
    {
        threads.emplace_back([&result, &digestAll] { result = digestAll(); });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    // The results are read after the joins, when no thread writes to them any more.
    for (const auto& result : results)
    {
        expectKnown(result);
    }
    // The main thread digests too, after the others have ended.
    expectKnown(digestAll());
}

TEST(UuidHelpersTest, MixingIsOrderIndependentAndReversible)
{
    boost::uuids::uuid forward{};
    boost::uuids::uuid backward{};
    const std::vector<std::string> names = {"alpha", "beta", "gamma"};
    for (auto it = names.begin(); it != names.end(); ++it)
    {
        MixUuid(*it, forward);
    }
    for (auto it = names.rbegin(); it != names.rend(); ++it)
    {
        MixUuid(*it, backward);
    }
    EXPECT_EQ(forward, backward);
    // Without this check, a MixUuid that did nothing would pass the comparison above.
    EXPECT_NE(forward, boost::uuids::uuid{});

    boost::uuids::uuid withoutBeta{};
    MixUuid("alpha", withoutBeta);
    MixUuid("gamma", withoutBeta);
    // Mixing a name in a second time takes it out again: alpha, beta and gamma plus another beta
    // equal alpha and gamma.
    MixUuid("beta", forward);
    EXPECT_EQ(forward, withoutBeta);
}
