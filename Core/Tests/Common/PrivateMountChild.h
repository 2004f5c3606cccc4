#pragma once

// Test support for full-disk tests: runs a body in a forked child (KilledChild) that first makes
// a private mount namespace (nothing leaks to the rest of the system) and mounts a tmpfs of the
// given size on each folder; the body reports its failed checks through ChildChecks, which the
// parent turns into test failures. A test that cannot make the namespace is skipped.
//
//     RunWithPrivateTmpfs({{folder.Path(), "512k"}}, [](ChildChecks& checks) {
//         checks.Expect(WriteOnFullDisk().empty(), "the write failed");
//     });

#include "Common/KilledChild.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The checks of the child: a failed one sends its text (at most 239 characters) to the parent.
class ChildChecks
{
public:
    struct Report
    {
        std::array<char, 240> text{};
    };

    explicit ChildChecks(int reportFd)
        : reportFd(reportFd)
    {}

    void Expect(bool holds, const std::string& what)
    {
        if (!holds)
        {
            Report report;
            std::strncpy(report.text.data(), what.c_str(), report.text.size() - 1);
            [[maybe_unused]] const ssize_t written = ::write(reportFd, &report, sizeof(report));
        }
    }

private:
    int reportFd;
};

// Writes 4 KiB filler files ("filler0", "filler1", ...) into `folder` until its file system has
// no byte left.
inline void FillVolume(const std::string& folder)
{
    const std::string chunk(4096, 'f');
    for (int n = 0;; ++n)
    {
        std::ofstream out(folder + "/filler" + std::to_string(n), std::ios::binary);
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        out.flush();
        if (!out.good())
        {
            return;
        }
    }
}

// Removes the filler files of FillVolume.
inline void FreeVolume(const std::string& folder)
{
    for (int n = 0; std::remove((folder + "/filler" + std::to_string(n)).c_str()) == 0; ++n)
    {}
}

// The folders (which must exist) and the tmpfs sizes ("512k", "4m") mounted on them.
using TmpfsMounts = std::vector<std::pair<std::string, std::string>>;

// Runs `body` in the child with the mounts made; fails the test with every check the child
// reported as failed, and with an exception that left the body; skips it when no private mount
// namespace can be made.
inline void RunWithPrivateTmpfs(const TmpfsMounts& mounts,
                                const std::function<void(ChildChecks&)>& body)
{
    constexpr int noPrivateMount = 10;
    KilledChild child([&](int reportFd) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        {
            ::_exit(noPrivateMount);
        }
        for (const auto& [folder, size] : mounts)
        {
            if (mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
            {
                ::_exit(noPrivateMount);
            }
        }
        ChildChecks checks(reportFd);
        try
        {
            body(checks);
        }
        catch (const std::exception& error)
        {
            checks.Expect(false, std::string("unexpected exception: ") + error.what());
        }
        ::_exit(0);
    });
    std::vector<std::string> failures;
    ChildChecks::Report report;
    while (child.Read(report))
    {
        failures.emplace_back(report.text.data());
    }
    const int status = child.Kill();
    ASSERT_TRUE(WIFEXITED(status)) << "the child did not end by itself";
    if (WEXITSTATUS(status) == noPrivateMount)
    {
        GTEST_SKIP() << "no private mount namespace here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const std::string& failure : failures)
    {
        ADD_FAILURE() << failure;
    }
}
