/*
 * Exercises extended attributes through the facade, from a caller's byte range to the fake behind
 * it and back into a caller's buffer. The fixtures have the fake serve attributes from memory for
 * one file id, so a value set by a test can be listed, read and removed later in that test. Each
 * test then builds the facade, calls it, and compares the addresses the fake recorded with the
 * caller's own. The first test also checks recorded arguments, audit events and statistics, so its
 * counts depend on the exact sequence of calls.
 */
#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "FileSystem/Client/FacadeFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace FacadeXattrTestLocal {

using FacadeFixtureSupport::decomposedE;
using FacadeFixtureSupport::precomposedE;
using Args = std::vector<std::vector<std::string>>;
using Type = AuditOperation::Type;

const FileId entryId(1, 77);

// Builds the string from pointer and size, so a zero byte inside a value does not cut the
// comparison short.
std::string Text(const MutableBuffer& buffer)
{
    return std::string(buffer.GetBegin(), buffer.GetSize());
}

MutableBuffer Filled(const std::string& text)
{
    return MutableBuffer(MemRange(text.data(), text.size()));
}

SetAttrParams Named(const std::string& name)
{
    SetAttrParams params;
    params.name = name;
    return params;
}

GetAttrParams Asking(const std::string& name)
{
    GetAttrParams params;
    params.name = name;
    return params;
}

class FacadeXattrTest : public FacadeFixture
{
protected:
    FacadeXattrTest()
    {
        UseAuditor();
        fake->ServeAttributesFromMemory(entryId);
    }
};

// Sets up no auditor here, unlike the fixture above; its test looks at memory addresses and
// content.
class FacadeXattrFiberTest : public FacadeFiberFixture
{
protected:
    FacadeXattrFiberTest() { fake->ServeAttributesFromMemory(entryId); }
};

} // namespace FacadeXattrTestLocal

using FacadeXattrTestLocal::FacadeXattrFiberTest;
using FacadeXattrTestLocal::FacadeXattrTest;

// Set, list, get and remove reach the actor with the prepared path and the name as the caller
// wrote it; the value is read from the caller's bytes and lands in the caller's buffer. A missing
// name is no failure: the get answers not found with the buffer emptied, the removal still posts
// its event.
TEST_F(FacadeXattrTest, AttributesRoundTripThroughTheCallersMemory)
{
    using namespace FacadeXattrTestLocal;
    FileSystemAspects& aspects = Build(false, true);
    aspects.OnRootPointChanged("/team");
    const std::string name = "user." + precomposedE;
    // The expected path gains the root point and the decomposed letter, while the attribute name
    // keeps its precomposed form.
    const std::string prepared = "/team/" + decomposedE;
    // The explicit length keeps the embedded zero byte: 3 + 1 + 5 = 9 bytes. Without it the string
    // would end after "tag".
    const std::string value("tag\0value", 9);
    std::string callerBytes = value;

    const SetAttrResult set = aspects.SetAttribute(
        precomposedE, Named(name), MemRange(callerBytes.data(), callerBytes.size()));
    EXPECT_EQ(set.fileId, entryId);
    EXPECT_FALSE(set.existed);
    ASSERT_EQ(fake->WrittenData().size(), 1u);
    // Compares addresses, not content: an equal copy of the bytes would fail here.
    EXPECT_EQ(fake->WrittenData()[0].data, callerBytes.data());
    EXPECT_EQ(callerBytes, value);

    EXPECT_EQ(aspects.ListAttributes(precomposedE), (ListAttrResult{{name, value.size()}}));

    // Starts with more bytes than the 9 to be read, so a leftover tail would show up in the
    // comparison.
    MutableBuffer buffer = Filled("stale bytes, longer than the value");
    const GetAttrOutcome got = aspects.GetAttribute(precomposedE, Asking(name), &buffer);
    EXPECT_TRUE(got.found);
    EXPECT_EQ(got.fileId, entryId);
    EXPECT_EQ(Text(buffer), value);
    EXPECT_EQ(fake->ReadBuffers().back(), &buffer);

    EXPECT_TRUE(aspects.RemoveAttribute(precomposedE, name).removed);
    const GetAttrOutcome missing = aspects.GetAttribute(precomposedE, Asking(name), &buffer);
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(buffer.GetSize(), 0u);
    const RemoveAttrOutcome nothing = aspects.RemoveAttribute(precomposedE, name);
    EXPECT_FALSE(nothing.removed);
    EXPECT_EQ(nothing.fileId, entryId);

    EXPECT_EQ(ArgsOf("SetAttribute"), (Args{{prepared, name, "9"}}));
    EXPECT_EQ(ArgsOf("GetAttribute"), (Args{{prepared, name}, {prepared, name}}));
    EXPECT_EQ(ArgsOf("RemoveAttribute"), (Args{{prepared, name}, {prepared, name}}));
    EXPECT_EQ(ArgsOf("ListAttributes"), (Args{{prepared}}));
    const std::vector<AuditFsEvent> events = AuditEvents();
    // One set and two removals give three events; the list and the two gets add none.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].operation,
              AuditOperation(Type::ExtendedAttributeSet, entryId, prepared, {}));
    EXPECT_EQ(events[1].operation,
              AuditOperation(Type::ExtendedAttributeDelete, entryId, prepared, {}));
    EXPECT_EQ(events[2].operation, events[1].operation);
    // One set, one list, two gets and two removals: 1 + 1 + 2 + 2 = 6, so calls that find no
    // attribute count too.
    EXPECT_EQ(Stats().totalOther, 6u);
}

// On an actor's fiber, on the dispatcher's only thread, the value still crosses as the caller's
// own memory in both directions.
TEST_F(FacadeXattrFiberTest, ValuesCrossWithoutCopiesOnAFiber)
{
    using namespace FacadeXattrTestLocal;
    FileSystemAspects& aspects = Build();
    const std::string value(64 * 1024, 'x');
    MutableBuffer buffer;
    // The lambda captures by reference; value and buffer belong to the test's frame, so they are
    // still there for the checks after it.
    const bool same = OnFiber([&] {
        aspects.SetAttribute("f", Named("user.big"), MemRange(value.data(), value.size()));
        const GetAttrOutcome got = aspects.GetAttribute("f", Asking("user.big"), &buffer);
        return got.found && fake->WrittenData().back().data == value.data() &&
               fake->ReadBuffers().back() == &buffer;
    });
    EXPECT_TRUE(same);
    EXPECT_EQ(Text(buffer), value);
}
