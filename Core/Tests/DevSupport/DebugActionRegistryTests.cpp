// The process's action registry as the debug-point registry uses it. The actions of DevSupport and
// of the modules this binary links are in it from the start (DebugPointManagerTests lists them);
// a test that enters a new name does it in a child process, so that the lists stay as they are.

#include "Common/BasicTypes/Exceptions.h"
#include "DevSupport/DebugActionRegistry.h"
#include "DevSupport/DebugPointManager.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace DebugActionRegistryTestsLocal {

namespace {

ZT_DECLARE_EXCEPTION_WITH_MESSAGE(RegistryTestException, std::runtime_error,
                                  "Raised by the registry test.");

// A second "Crash", which must never replace the first.
class StandInAction : public DebugAction
{
public:
    explicit StandInAction(std::string name)
        : DebugAction(std::move(name))
    {}

protected:
    void DoFire() override { throw RegistryTestException(); }
};

void PassKeptPoint()
{
    DEBUG_POINT("DebugActionRegistryTest.Kept");
}

// What passing the point raised: "none", or the plain message of the error, marked "test: " when
// it is the test's own type.
std::string Outcome(const std::function<void()>& pass)
{
    try
    {
        pass();
        return "none";
    }
    catch (const ExceptionWrapperBase& error)
    {
        const bool own = dynamic_cast<const RegistryTestException*>(&error) != nullptr;
        return (own ? "test: " : "") + std::string(error.GetWhat());
    }
}

} // namespace

TEST(DebugActionRegistryTest, ATakenNameIsRefusedAndTheFirstActionStays)
{
    DebugPointManager::Enable();
    DebugActionRegistry& registry = DebugActionRegistry::Instance();
    const auto control = DebugPointManager::Instance().GetControl();
    const std::vector<std::string> before = registry.GetNames();
    struct Case
    {
        std::string name;
        std::function<void()> enter;
        // What the point raises once armed with the name, before and after the refused entry.
        std::string raises;
    };
    const Case cases[] = {
        // DevSupport's own, a raise action and another kind.
        {"RaiseIoException",
         [&] {
             registry.RegisterRaise<RegistryTestException>("IoException",
                                                           [] { return RegistryTestException(); });
         },
         "I/O error."},
        {"Crash", [&] { registry.Register(std::make_shared<StandInAction>("Crash")); }, ""},
        // One that a module entered when the process started.
        {"RaiseObjectNotFoundException",
         [&] {
             registry.RegisterRaise<ObjectNotFoundException>(
                 "ObjectNotFoundException", [] { return ObjectNotFoundException(); });
         },
         "Object not found!"},
    };
    for (const Case& c : cases)
    {
        DebugAction* const first = registry.Find(c.name);
        ASSERT_NE(first, nullptr) << c.name;
        try
        {
            c.enter();
            ADD_FAILURE() << c.name << " entered twice";
        }
        catch (const ExceptionWrapper<InvalidArgumentException>& error)
        {
            EXPECT_EQ(std::string(error.GetWhat()),
                      "A debug action named " + c.name + " is registered already");
        }
        EXPECT_EQ(registry.Find(c.name), first) << c.name;
        EXPECT_EQ(registry.GetNames(), before) << c.name;
        if (!c.raises.empty())
        {
            control->Arm("DebugActionRegistryTest.Kept", c.name, 1, 1);
            EXPECT_EQ(Outcome(PassKeptPoint), c.raises) << c.name;
        }
    }
    EXPECT_EQ(control->GetActions(), before);
}

TEST(DebugActionRegistryDeathTest, AnActionEnteredLaterIsArmedByItsName)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto check = [] {
        DebugPointManager::Enable();
        const auto control = DebugPointManager::Instance().GetControl();
        const uint64_t count = control->GetActionsCount();
        bool ok = true;
        const auto expect = [&](bool holds, const char* what) {
            if (!holds)
            {
                std::cerr << "failed: " << what << std::endl;
                ok = false;
            }
        };
        const auto passLate = [] { DEBUG_POINT("DebugActionRegistryTest.Late"); };
        const auto passEarly = [] { DEBUG_POINT("DebugActionRegistryTest.Early"); };

        // An unknown name arms nothing, and is not kept for an action entered later.
        control->Arm("DebugActionRegistryTest.Late", "RaiseRegistryTestException", 0, 1);
        control->Arm("DebugActionRegistryTest.Early", "RaiseRegistryTestException", 0, 1);
        passEarly();
        expect(Outcome(passLate) == "none", "an unknown action arms nothing");

        DebugActionRegistry::Instance().RegisterRaise<RegistryTestException>(
            "RegistryTestException", [] { return RegistryTestException(); });
        expect(control->GetActionsCount() == count + 1, "the count grows by one");
        const std::vector<std::string> names = control->GetActions();
        expect(std::is_sorted(names.begin(), names.end()) &&
                   std::count(names.begin(), names.end(), "RaiseRegistryTestException") == 1,
               "the list holds the new name once, in byte order");
        expect(Outcome(passLate) == "none", "an arm made before the entry is not kept");
        expect(Outcome(passEarly) == "none", "an arm made before the first pass is not kept");

        control->Arm("DebugActionRegistryTest.Late", "RaiseRegistryTestException", 1, 1);
        try
        {
            passLate();
            expect(false, "the armed point raises");
        }
        catch (const ExceptionWrapper<RegistryTestException>& error)
        {
            expect(std::string(error.GetWhat()) == "Raised by the registry test." &&
                       std::string(error.GetDetailedReport()).find("RAISED BY DEBUGPOINT!!!") !=
                           std::string::npos,
                   "the point raises the registered type, marked as injected");
        }
        expect(Outcome(passLate) == "none", "the point fires only its times");
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

} // namespace DebugActionRegistryTestsLocal
