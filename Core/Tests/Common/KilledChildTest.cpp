#include "Common/KilledChild.h"

#include "Common/Log/Logger.h"

#include <gtest/gtest.h>

#include <thread>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace KilledChildTestLocal {
namespace {

// The parent's log thread runs (as after any earlier test that logged) when the child is forked,
// and the child's body starts a thread, as an actor system does. Under the thread sanitizer a
// child forked while another thread runs dies when it starts one.
TEST(KilledChildTest, TheChildStartsThreadsAfterTheParentHasLogged)
{
    const Logger log("KilledChildTest");
    log.Log(LogLevel::Error, "the log thread runs from here on");
    KilledChild child([](int reportFd) {
        int report = 0;
        std::thread([&report] { report = 1; }).join();
        if (::write(reportFd, &report, sizeof(report)) != sizeof(report))
        {
            ::_exit(2);
        }
        ::pause();
    });
    int report = 0;
    ASSERT_TRUE(child.Read(report)) << "the child ended early";
    EXPECT_EQ(report, 1);
}

} // namespace
} // namespace KilledChildTestLocal
