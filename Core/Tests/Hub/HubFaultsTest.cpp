#include "Support/Hub/HubFaults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubFaultsTestLocal {
namespace {

using HubTest::FaultCall;
using HubTest::FaultKind;
using HubTest::FaultRule;
using HubTest::FaultTable;
using HubTest::HubCommandError;

TEST(HubFaultsTest, RuleLinesParseAndReadBack)
{
    struct Case
    {
        std::string line;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"delay KeyStoreService.ApplyData 2000", "delay KeyStoreService.ApplyData 2000"},
        {"  fail SessionService.LOGIN*1   6  go   away ",
         "fail SessionService.LOGIN*1 6 go   away"},
        {"fail EchoService 999", "fail EchoService 999 Injected failure"},
        {"drop EchoService*3", "drop EchoService*3"},
        {"late EchoService.Echo@node-7 500", "late EchoService.Echo@node-7 500"},
        {"cut EchoService@7", "cut EchoService@7"},
        {"delay EchoService 0", "delay EchoService 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        const FaultRule rule = FaultRule::Parse(c.line);
        EXPECT_EQ(rule.ToString(), c.written);
        EXPECT_EQ(FaultRule::Parse(rule.ToString()).ToString(), c.written);
    }
    const FaultRule fail = FaultRule::Parse("fail SessionService.LOGIN@n*2 6 go away");
    EXPECT_EQ(fail.kind, FaultKind::Fail);
    EXPECT_EQ(fail.target.service, "SessionService");
    EXPECT_EQ(fail.target.operation, "LOGIN");
    EXPECT_EQ(fail.target.node, "n");
    EXPECT_EQ(fail.remaining, 2u);
    EXPECT_EQ(fail.errorType, 6);
    EXPECT_EQ(fail.text, "go away");
}

TEST(HubFaultsTest, BadRuleLinesAreRefusedWithTheReason)
{
    struct Case
    {
        std::string line;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"", "unknown rule ''"},
        {"slow EchoService 5", "unknown rule 'slow'"},
        {"drop", "missing target"},
        {"drop .Echo", "empty service"},
        {"drop EchoService.", "empty operation"},
        {"drop Echo/Service", "bad character in the service"},
        {"drop EchoService*0", "the count must be a whole number from 1"},
        {"drop EchoService*x", "the count must be a whole number"},
        {"drop EchoService 5", "drop: unexpected '5'"},
        {"delay EchoService", "delay needs its milliseconds"},
        {"delay EchoService -1", "must be a whole number from 0"},
        {"late EchoService 10 20", "late: unexpected '20'"},
        {"fail EchoService", "fail needs its error type"},
        {"fail EchoService 0", "from 1"},
        {"fail EchoService 9", "must be 1 to 8 or 999, not 9"},
        {"fail EchoService 1000", "must be 1 to 8 or 999"},
        {"fail EchoService six", "fail: the error type must be a whole number"},
        {"delay EchoService 99999999999999999999", "must be a whole number"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        try
        {
            FaultRule::Parse(c.line);
            ADD_FAILURE() << "parsed";
        }
        catch (const HubCommandError& error)
        {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
}

TEST(HubFaultsTest, TheFirstMatchingRuleIsTakenAndCounted)
{
    FaultTable table;
    table.Add("fail EchoService.Echo*2 4");
    table.Add("drop EchoService");
    table.Add("cut SessionService@node-1");

    const FaultCall echo{"EchoService", "Echo", "", ""};
    EXPECT_EQ(table.Take(echo)->kind, FaultKind::Fail);
    EXPECT_EQ(table.Take(echo)->kind, FaultKind::Fail);
    // Its count ran out: the rule is gone and the next one holds until cleared.
    EXPECT_EQ(table.Rules().size(), 2u);
    EXPECT_EQ(table.Take(echo)->kind, FaultKind::Drop);
    EXPECT_EQ(table.Take({"EchoService", "Other", "", ""})->kind, FaultKind::Drop);
    // A rule for a node leaves calls of unbound sessions and of other nodes alone.
    EXPECT_FALSE(table.Take({"SessionService", "LOGIN", "", ""}));
    EXPECT_FALSE(table.Take({"SessionService", "LOGIN", "node-2", ""}));
    EXPECT_EQ(table.Take({"SessionService", "LOGIN", "node-1", ""})->kind, FaultKind::Cut);
    EXPECT_FALSE(table.Take({"KeyStoreService", "Echo", "", ""}));

    // Clearing a target removes exactly the rules written for it.
    EXPECT_EQ(table.Clear(HubTest::ParseFaultTarget("EchoService.Echo")), 0u);
    EXPECT_EQ(table.Clear(HubTest::ParseFaultTarget("EchoService")), 1u);
    EXPECT_FALSE(table.Take(echo));
    EXPECT_EQ(table.Clear(), 1u);
    EXPECT_TRUE(table.Rules().empty());
    EXPECT_THROW(HubTest::ParseFaultTarget("EchoService*2"), HubCommandError);
}

} // namespace
} // namespace HubFaultsTestLocal
