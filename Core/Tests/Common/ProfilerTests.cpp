#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Profile/Profiler.h"
#include "Common/Profile/ProfilerRegistry.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

void ProfiledFunction()
{
    PROFILE_FUNCTION();
}

// Turns profiling on or off for one test.
class ScopedProfiling
{
public:
    explicit ScopedProfiling(bool enabled) { SetProfilingEnabled(enabled); }
    ~ScopedProfiling() { SetProfilingEnabled(false); }
};

} // namespace

TEST(ProfilerNameTest, NamesFromSignatures)
{
    const std::pair<std::string, std::string> profilerNames[] = {
        {"size_t BasicMutableBuffer::CopyPrepare(size_t, const size_t, const size_t)",
         "BasicMutableBuffer::CopyPrepare"},
        {"MemRange BasicMutableBuffer::CopyImpl(const MemRange &, const size_t, size_t) const",
         "BasicMutableBuffer::CopyImpl"},
        {"static virtual void A::B::Run()", "A::B::Run"},
        // An anonymous namespace as GCC and as Clang spell it: one name.
        {"static void {anonymous}::Traced::Run(int, const char*)", "{anonymous}::Traced::Run"},
        {"static void (anonymous namespace)::Traced::Run(int, const char *)",
         "{anonymous}::Traced::Run"},
        {"void Outer::(anonymous namespace)::Pass()", "Outer::{anonymous}::Pass"},
        {"Plain::Name", "Plain::Name"},
        {"", ""},
    };
    for (const auto& [signature, expected] : profilerNames)
    {
        EXPECT_EQ(MakeProfilerName(signature), expected) << signature;
    }
    EXPECT_EQ(StripQualifier("BasicMutableBuffer::CopyPrepare"), "CopyPrepare");
    EXPECT_EQ(StripQualifier("Auth::V6::X"), "V6::X");
    EXPECT_EQ(StripQualifier("Unqualified"), "Unqualified");
}

TEST(ProfilerTest, StatisticsOfMeasurements)
{
    Profiler profiler;
    EXPECT_EQ(profiler.GetMin(), 0);
    EXPECT_EQ(profiler.GetMax(), 0);
    EXPECT_EQ(profiler.GetAverage(), 0);
    profiler.Add(1000);
    EXPECT_EQ(profiler.GetStandardDeviation(), 0);
    profiler.Add(3000);
    EXPECT_EQ(profiler.GetCount(), 2u);
    EXPECT_EQ(profiler.GetTotal(), 4000);
    EXPECT_EQ(profiler.GetAverage(), 2000);
    EXPECT_EQ(profiler.GetMin(), 1000);
    EXPECT_EQ(profiler.GetMax(), 3000);
    EXPECT_EQ(profiler.GetStandardDeviation(), 1414);

    profiler.Reset();
    EXPECT_EQ(profiler.GetCount(), 0u);
    EXPECT_EQ(profiler.GetMax(), 0);
    profiler.Add(-5);
    EXPECT_EQ(profiler.GetMax(), -5);
    EXPECT_EQ(profiler.GetMin(), -5);
}

TEST(ProfilerTest, ConcurrentMeasurementsAreNotLost)
{
    Profiler profiler;
    constexpr int threadCount = 8;
    constexpr int perThread = 20000;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; ++thread)
    {
        threads.emplace_back([&profiler, thread] {
            for (int index = 0; index < perThread; ++index)
            {
                profiler.Add(thread + 1);
            }
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(profiler.GetCount(), static_cast<uint64_t>(threadCount * perThread));
    EXPECT_EQ(profiler.GetTotal(), int64_t{perThread} * threadCount * (threadCount + 1) / 2);
    EXPECT_EQ(profiler.GetMin(), 1);
    EXPECT_EQ(profiler.GetMax(), threadCount);
}

TEST(ProfilerRegistryTest, TableRowsAndUnits)
{
    auto& registry = ProfilerRegistry::Instance();
    auto* pair = registry.GetProfiler("TableTest::Pair");
    pair->Reset();
    pair->Add(1000);
    pair->Add(3000);
    struct Unit
    {
        int64_t value;
        std::string number;
        std::string unit;
    };
    const Unit units[] = {
        {1999, "1999", "ns"}, {2000, "2", "us"},          {1999999, "1999", "us"},
        {2000000, "2", "ms"}, {1999999999, "1999", "ms"}, {2000000000, "2", "s"},
    };
    for (const auto& [value, number, unit] : units)
    {
        auto* single = registry.GetProfiler("TableTest::Unit" + std::to_string(value));
        single->Reset();
        single->Add(value);
    }
    std::ostringstream stream;
    registry.Print(stream);
    const std::string table = stream.str();

    EXPECT_EQ(
        table.rfind("Profiler name                                                   count    "
                    "avg time    min time    max time    sd time\n"
                    "-------------                                                   -----    "
                    "--------    --------    --------    -------\n",
                    0),
        0u);
    EXPECT_TRUE(table.ends_with("\n\n"));
    const std::string pairRow = "TableTest::Pair" + std::string(59 - 15, ' ') +
                                "|        2|        2us|     1000ns|        3us|    1414ns\n";
    EXPECT_NE(table.find(pairRow), std::string::npos) << table;
    for (const auto& [value, number, unit] : units)
    {
        const std::string name = "TableTest::Unit" + std::to_string(value);
        const std::string cell = std::string(9 - number.size(), ' ') + number + unit;
        const std::string row = name + std::string(59 - name.size(), ' ') + "|        1|" + cell +
                                "|" + cell + "|" + cell + "|       0ns\n";
        EXPECT_NE(table.find(row), std::string::npos) << row;
    }
    // Rows are in name order.
    EXPECT_LT(table.find("TableTest::Pair"), table.find("TableTest::Unit1999"));
}

TEST(ProfilerRegistryTest, FindMatchesWholeNames)
{
    auto& registry = ProfilerRegistry::Instance();
    registry.GetProfiler("FindTest::Alpha");
    registry.GetProfiler("FindTest::Beta");
    registry.GetProfiler("OtherFindTest::Alpha");
    const size_t count = registry.Count();
    EXPECT_EQ(registry.GetProfiler("FindTest::Alpha"), registry.GetProfiler("FindTest::Alpha"));
    EXPECT_EQ(registry.Count(), count);

    const auto found = registry.Find("FindTest::.*");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found.begin()->first, "FindTest::Alpha");
    EXPECT_TRUE(registry.Find("Alpha").empty());
    EXPECT_THROW(registry.Find("(unclosed"), InvalidArgumentException);
}

TEST(ProfileScopeTest, MeasuresOnlyWhileSwitchedOn)
{
    auto* profiler = ProfilerRegistry::Instance().GetProfiler("{anonymous}::ProfiledFunction");
    profiler->Reset();
    {
        ScopedProfiling off(false);
        ProfiledFunction();
    }
    EXPECT_EQ(profiler->GetCount(), 0u);
    {
        ScopedProfiling on(true);
        ProfiledFunction();
        ProfiledFunction();
    }
    EXPECT_EQ(profiler->GetCount(), 2u);
    EXPECT_GE(profiler->GetMin(), 0);

    static ProfileSite site("void LateSwitch()");
    {
        const ProfileScope scope(site);
        SetProfilingEnabled(true);
    }
    SetProfilingEnabled(false);
    EXPECT_EQ(ProfilerRegistry::Instance().GetProfiler("LateSwitch")->GetCount(), 0u);
}

TEST(ProfileScopeTest, BufferWritesAreProfiled)
{
    auto& registry = ProfilerRegistry::Instance();
    auto* resize = registry.GetProfiler("MutableBuffer::SetBufferSize");
    auto* prepare = registry.GetProfiler("BasicMutableBuffer::CopyPrepare");
    auto* copy = registry.GetProfiler("BasicMutableBuffer::CopyImpl");
    for (auto* profiler : {resize, prepare, copy})
    {
        profiler->Reset();
    }
    ScopedProfiling on(true);
    MutableBuffer buffer;
    const std::string bytes = "abc";
    buffer.Copy(MemRange(bytes.data(), bytes.size()), 0, 0);
    EXPECT_GE(resize->GetCount(), 1u);
    EXPECT_EQ(prepare->GetCount(), 1u);
    EXPECT_EQ(copy->GetCount(), 1u);
}
