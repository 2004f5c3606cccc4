#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/EventTracer.h"
#include "FileSystem/Client/FacadeOpTrace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace FacadeTraceTestLocal {

// The events of a tracer as text, one per line, without the time stamps; consumes them.
std::vector<std::string> TakeEvents(EventTracer& tracer)
{
    std::ostringstream stream;
    tracer.Dump(stream);
    std::istringstream lines(stream.str());
    std::vector<std::string> events;
    for (std::string line; std::getline(lines, line);)
    {
        const std::size_t utc = line.find(" (UTC) ");
        if (utc != std::string::npos)
        {
            events.push_back(line.substr(utc + 7));
        }
    }
    return events;
}

// A traced operation that fails after its entry has been written.
void FailingOperation(EventTracer* tracer, const FacadeOpTrace::Names& names)
{
    ScopedAction exit =
        FacadeOpTrace::Enter(tracer, names, std::string("docs/a"), std::uint32_t{2});
    throw InvalidStateException("stopped");
}

} // namespace FacadeTraceTestLocal

TEST(FacadeTraceTest, EventNamesComeFromTheProfilerName)
{
    using namespace FacadeTraceTestLocal;
    const FacadeOpTrace::Names qualified("FileSystemAspects::GetEntry");
    EXPECT_EQ(qualified.entry, "GetEntry");
    EXPECT_EQ(qualified.exit, "GetEntry exited");
    const FacadeOpTrace::Names plain("FlushAll");
    EXPECT_EQ(plain.entry, "FlushAll");
    EXPECT_EQ(plain.exit, "FlushAll exited");
}

// A tracer that is missing, not enabled or not started traces nothing and draws no operation id,
// also when the operation throws.
TEST(FacadeTraceTest, OffTracerWritesNothingAndDrawsNoId)
{
    using namespace FacadeTraceTestLocal;
    const FacadeOpTrace::Names names("FileSystemAspects::GetEntry");
    EventTracer disabled("fs-disabled", false, 100);
    disabled.Start();
    EventTracer notStarted("fs-not-started", true, 100);
    const std::uint64_t before = FacadeOpTrace::NextOperationId();
    for (EventTracer* tracer : {static_cast<EventTracer*>(nullptr), &disabled, &notStarted})
    {
        EXPECT_THROW(FailingOperation(tracer, names), InvalidStateException);
        ScopedAction exit = FacadeOpTrace::Enter(tracer, names);
    }
    EXPECT_EQ(FacadeOpTrace::NextOperationId(), before + 1);
    EXPECT_EQ(disabled.GetEventCount(), 0u);
    EXPECT_EQ(notStarted.GetEventCount(), 0u);
}

// A traced operation that throws writes its entry event with its values and its exit event with
// the same id and a duration.
TEST(FacadeTraceTest, ThrowingOperationWritesEntryAndExitWithOneId)
{
    using namespace FacadeTraceTestLocal;
    const FacadeOpTrace::Names names("FileSystemAspects::GetEntry");
    EventTracer tracer("fs-on", true, 100);
    tracer.Start();
    const std::uint64_t id = FacadeOpTrace::NextOperationId() + 1;
    EXPECT_THROW(FailingOperation(&tracer, names), InvalidStateException);

    const std::vector<std::string> events = TakeEvents(tracer);
    ASSERT_EQ(events.size(), 2u);
    const std::string idText = std::to_string(id);
    EXPECT_NE(events[0].find(idText), std::string::npos) << events[0];
    EXPECT_NE(events[0].find("GetEntry"), std::string::npos) << events[0];
    EXPECT_NE(events[0].find("docs/a"), std::string::npos) << events[0];
    EXPECT_EQ(events[0].find("exited"), std::string::npos) << events[0];
    EXPECT_NE(events[1].find(idText), std::string::npos) << events[1];
    EXPECT_NE(events[1].find("GetEntry exited"), std::string::npos) << events[1];
    EXPECT_EQ(events[1].find("docs/a"), std::string::npos) << events[1];
    EXPECT_EQ(FacadeOpTrace::NextOperationId(), id + 1);
}

// The exit event appended after the tracer stopped recording is not written; a limit of two
// keeps the last two events.
TEST(FacadeTraceTest, BoundedListKeepsTheNewestEvents)
{
    using namespace FacadeTraceTestLocal;
    EventTracer tracer("fs-bounded", true, 2);
    tracer.Start();
    for (const char* name : {"First", "Second", "Third"})
    {
        FacadeOpTrace::Append(&tracer, 1, name);
    }
    const std::vector<std::string> events = TakeEvents(tracer);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].find("Second"), std::string::npos);
    EXPECT_NE(events[1].find("Third"), std::string::npos);

    const FacadeOpTrace::Names names("FileSystemAspects::Flush");
    {
        ScopedAction exit = FacadeOpTrace::Enter(&tracer, names);
        tracer.SetEnabled(false);
    }
    tracer.SetEnabled(true);
    const std::vector<std::string> afterStop = TakeEvents(tracer);
    ASSERT_EQ(afterStop.size(), 1u);
    EXPECT_EQ(afterStop[0].find("exited"), std::string::npos);
}

// Open files are traced as one sub-tuple: FileId and snapshot id, and the handle number for a
// handle.
TEST(FacadeTraceTest, OpenFilesAreTracedAsSubTuples)
{
    using namespace FacadeTraceTestLocal;
    FileHandle handle;
    handle.fileId = FileId(5, 77);
    handle.snapshotId = 3;
    handle.handleNumber = 912;
    EXPECT_EQ(FacadeOpTrace::ToTraced(handle).Compare(
                  MakeTuple(FileId(5, 77), std::uint32_t{3}, std::uint64_t{912})),
              0);
    EXPECT_EQ(FacadeOpTrace::ToTraced(FileContext(handle))
                  .Compare(MakeTuple(FileId(5, 77), std::uint32_t{3})),
              0);
    const Tuple event = MakeTuple(std::uint64_t{1}, FacadeOpTrace::ToTraced(handle));
    EXPECT_EQ(event.Count(), 2u);
}
