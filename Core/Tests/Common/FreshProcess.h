#pragma once

// Runs this test binary anew, for a test that needs state no earlier test of the process has
// touched (a counter from its start, a once-per-process action): a forked child executes the
// binary with only `filter` (commonly a DISABLED_ test, run with --gtest_also_run_disabled_tests)
// and the environment variable `variable` set to "1", by which that test knows it runs fresh.
//
//     EXPECT_EQ(RunInFreshProcess("Suite.DISABLED_Body", "ZT_MY_FRESH_PROCESS"), 0);

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// The child's exit status; -1 when it could not be started or did not exit normally.
inline int RunInFreshProcess(const std::string& filter, const char* variable)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::setenv(variable, "1", 1);
        const std::string filterArgument = "--gtest_filter=" + filter;
        ::execl("/proc/self/exe", "/proc/self/exe", filterArgument.c_str(),
                "--gtest_also_run_disabled_tests", nullptr);
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
    {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
