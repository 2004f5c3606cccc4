/*
 * Pins down what a caller sees when a file system operation fails: the exception's class and
 * bases, its plain message, its reports and the place of the raise. A small lister throws at a
 * known line and records that line, so a test can build the expected report and compare it whole.
 * The same lister then runs inside an actor, to check that these details survive the trip to the
 * caller. The limit tests instead feed tables of inputs to FileSystemChecks and turn each outcome
 * into a string, where an empty one means accepted.
 */
#include "Actors/ActorStoppedException.h"
#include "Actors/CallableActor.h"
#include "BlockStore/Common/FileTooBigException.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/FileSystemChecks.h"
#include "Metadata/FileAttributeRecords.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"

#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace FileSystemErrorsTestLocal {

// An interface with one by-path operation, served by an actor that refuses every path the way
// the file system refuses an entry without a node record.
class AttributeLister
{
public:
    virtual ~AttributeLister() = default;
    virtual ListAttrResult ListAttributes(const boost::filesystem::path& entryPath) = 0;
};

// The throw site's function text and line, for the exact report.
struct RaiseSite
{
    std::string function;
    int line = 0;
};

// Needs no actor, so the same throw can be tested directly and through one. The site is filled in
// before the throw because nothing after it runs, and each call overwrites the values of the one
// before.
class RefusingLister : public AttributeLister
{
public:
    ListAttrResult ListAttributes(const boost::filesystem::path& entryPath) override
    {
        // The text depends on the compiler, so it is recorded here instead of being spelled out in
        // the expected reports.
        site.function = __PRETTY_FUNCTION__;
        // The throw has to stay on the line right below: the + 1 counts on it, and a line put
        // between them would make the recorded number differ from the reported one.
        site.line = __LINE__ + 1;
        THROW_EXCEPTION(InvalidPathException(), entryPath);
    }

    RaiseSite site;
};

// Holds the lister and forwards to it, so the throw stays in RefusingLister and the recorded site
// is the same with or without an actor.
class RefusingListerActor final : public CallableActor<AttributeLister>
{
public:
    ListAttrResult ListAttributes(const boost::filesystem::path& entryPath) override
    {
        return lister.ListAttributes(entryPath);
    }

    RefusingLister lister;
};

// Throws `raise` and returns the wrapper's reports base as a copy that owns itself.
std::exception_ptr Capture(const std::function<void()>& raise)
{
    try
    {
        raise();
    }
    catch (...)
    {
        // The pointer keeps the exception alive after this handler ends, which lets the caller
        // rethrow it more than once.
        return std::current_exception();
    }
    // Reached only when `raise` returned normally. std::rethrow_exception needs a non-null
    // pointer, so a function handed in here must throw.
    return nullptr;
}

// E is built when the returned function runs, with its default constructor and so its default
// message. An exception that takes its text as an argument needs a lambda of its own.
template <typename E>
std::function<void()> Raiser()
{
    return [] { THROW_EXCEPTION(E()); };
}

// The plain message of what `check` raises as E; empty when it raises nothing.
template <typename E>
std::string MessageOf(const std::function<void()>& check)
{
    // Only ExceptionWrapper<E> is caught. Another exception passes through and fails the calling
    // test, so a wrong class is not mistaken for a refusal. As acceptance is reported by an empty
    // string, E must have a non-empty message.
    try
    {
        check();
    }
    catch (const ExceptionWrapper<E>& error)
    {
        return error.GetWhat();
    }
    return {};
}

} // namespace FileSystemErrorsTestLocal

// The Python layer maps the errors by class and shows their plain message.
TEST(FileSystemErrorsTest, EachClassWithItsMessageTypeNameAndBase)
{
    using FileSystemErrorsTestLocal::Raiser;
    struct Case
    {
        std::function<void()> raise;
        std::string message;
        // The mangled class name of the Itanium C++ ABI: the length, then the name.
        // InvalidPathException has 20 letters, hence the 20 in front; renaming a class can change
        // both parts.
        std::string typeName;
        // False for errors that are a std::runtime_error but no FileSystemException, which a
        // handler for file system errors must leave alone.
        bool isFileSystemError;
    };
    const std::vector<Case> cases = {
        {Raiser<InvalidPathException>(), "The path is invalid.", "20InvalidPathException", true},
        {Raiser<FileExistsException>(), "There is a file already present.", "19FileExistsException",
         true},
        {Raiser<DirExistsException>(), "There is a directory already present.",
         "18DirExistsException", true},
        {Raiser<NotDirException>(), "This is not a directory.", "15NotDirException", true},
        {Raiser<IsDirException>(), "This is a directory.", "14IsDirException", true},
        {Raiser<DirNotEmptyException>(), "The directory is not empty.", "20DirNotEmptyException",
         true},
        {Raiser<FileReadOnlyException>(), "The file is read-only.", "21FileReadOnlyException",
         true},
        {Raiser<SymlinkTooDeepException>(), "Too many levels of symbolic links.",
         "23SymlinkTooDeepException", true},
        {Raiser<CannotCreateEntryException>(), "Cannot create an item in snapshot mode.",
         "26CannotCreateEntryException", true},
        {[] { THROW_EXCEPTION(HttpLinkFileException("The URL is not valid.")); },
         "The URL is not valid.", "21HttpLinkFileException", true},
        {[] { THROW_EXCEPTION(FileSystemException("Failed to generate presigned URL for: a/b")); },
         "Failed to generate presigned URL for: a/b", "19FileSystemException", true},
        {Raiser<MaxAttributeSizeExceededException>(), "Exceeded maximum allowed attribute size",
         "33MaxAttributeSizeExceededException", false},
        {Raiser<AuthorizationException>(), "Authorization exception.", "22AuthorizationException",
         false},
        {Raiser<LockingException>(), "Locking exception.", "16LockingException", false},
    };
    for (const auto& item : cases)
    {
        SCOPED_TRACE(item.message);
        const std::exception_ptr error = FileSystemErrorsTestLocal::Capture(item.raise);
        // The wrapper's base gives message and type name without the concrete class being known,
        // so one handler serves the whole table.
        try
        {
            std::rethrow_exception(error);
        }
        catch (const ExceptionWrapperBase& wrapped)
        {
            EXPECT_STREQ(wrapped.GetWhat(), item.message.c_str());
            EXPECT_EQ(wrapped.typeName, item.typeName);
        }
        // The same exception is thrown again to see which ordinary handler takes it.
        // FileSystemException has to come first: it is itself a std::runtime_error and handlers
        // are tried in order, so the second one would otherwise take its rows too.
        try
        {
            std::rethrow_exception(error);
        }
        catch (const FileSystemException& caught)
        {
            EXPECT_TRUE(item.isFileSystemError);
        }
        catch (const std::runtime_error& caught)
        {
            EXPECT_FALSE(item.isFileSystemError);
        }
    }
}

TEST(FileSystemErrorsTest, DetailedAndBriefReportsOfARefusedPath)
{
    FileSystemErrorsTestLocal::RefusingLister lister;
    // The path prints quoted, with '&' escaping quotes and itself.
    const boost::filesystem::path entryPath("/dir/say \"hi\" & go");
    const std::string quoted = "\"/dir/say &\"hi&\" && go\"";
    try
    {
        lister.ListAttributes(entryPath);
        FAIL() << "nothing raised";
    }
    catch (const ExceptionWrapper<InvalidPathException>& error)
    {
        const FileSystemErrorsTestLocal::RaiseSite& site = lister.site;
        // __FILE__ fits only because the throw stands in this same source file; a lister moved
        // elsewhere would report another name. Comparing the full text also fixes the labels,
        // their order and the line ends.
        const std::string detailed = "Exception in " + std::string(__FILE__) + ":" +
                                     std::to_string(site.line) + "\nFunction: " + site.function +
                                     "\nType: 20InvalidPathException\nWhat: The path is "
                                     "invalid.\nAdditional arguments: " +
                                     quoted + "\n";
        const std::string brief = "The path is invalid.\nAdditional arguments: " + quoted + "\n";
        // The comparison below would hold even if both sides carried a useless text, so this makes
        // sure the recorded one names the method.
        EXPECT_NE(site.function.find("ListAttributes("), std::string::npos) << site.function;
        EXPECT_EQ(error.GetDetailedReport(), detailed);
        EXPECT_EQ(error.GetBriefReport(), brief);
        // what() returns the detailed report, while GetWhat() returns the bare message.
        EXPECT_EQ(std::string(error.what()), detailed);
        EXPECT_STREQ(error.GetWhat(), "The path is invalid.");

        // The copy a caller receives carries the same details and reports.
        try
        {
            std::rethrow_exception(error.CopyAsExceptionPtr());
        }
        catch (const ExceptionWrapper<InvalidPathException>& copy)
        {
            // Different addresses show a second object; the first is still alive because its
            // handler has not ended.
            EXPECT_NE(&copy, &error);
            EXPECT_EQ(copy.GetDetailedReport(), detailed);
            EXPECT_EQ(copy.GetBriefReport(), brief);
        }
    }
}

TEST(FileSystemErrorsTest, AnErrorReachesTheCallerOfAnotherActorWithTheDetailsOfItsRaise)
{
    TestActorSystem system;
    // Borrowed: the factory sets it and then hands ownership of the actor away. It is read only
    // before the actor is stopped.
    FileSystemErrorsTestLocal::RefusingListerActor* served = nullptr;
    const ActorRef target =
        system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem", [&served] {
            auto actor = std::make_unique<FileSystemErrorsTestLocal::RefusingListerActor>();
            served = actor.get();
            return actor;
        });
    system.RunUntilIdle();
    // Each use sends a new request, so the later checks also show that the actor still serves
    // after an earlier call has failed.
    const auto call = [&] {
        ActorsTest::Call(system, target,
                         &FileSystemErrorsTestLocal::AttributeLister::ListAttributes,
                         boost::filesystem::path("/a"));
    };

    try
    {
        call();
        FAIL() << "nothing raised";
    }
    catch (const ExceptionWrapper<InvalidPathException>& error)
    {
        ASSERT_NE(served, nullptr);
        EXPECT_STREQ(error.GetWhat(), "The path is invalid.");
        // Arguments are kept in printed form: the path /a becomes a string of four characters,
        // quotes included.
        EXPECT_EQ(error.arguments, std::vector<std::string>{"\"/a\""});
        // Line and function are those of the throw inside the actor, not of the call made by this
        // test.
        EXPECT_EQ(error.line, served->lister.site.line);
        EXPECT_EQ(std::string(error.function), served->lister.site.function);
    }
    // Handlers for its own class and for its bases still match.
    EXPECT_THROW(call(), InvalidPathException);
    EXPECT_THROW(call(), FileSystemException);
    EXPECT_THROW(call(), std::runtime_error);

    system.StopActor(target, 10);
    try
    {
        call();
        FAIL() << "a stopped actor answered";
    }
    catch (const ExceptionWrapper<ActorStoppedException>& error)
    {
        EXPECT_STREQ(error.GetWhat(), "ActorStoppedException");
        // Only the What line is matched, with the newlines around it, as no recorded site exists
        // here to build the rest from.
        const std::string detailed = error.GetDetailedReport();
        EXPECT_NE(detailed.find("\nWhat: ActorStoppedException\n"), std::string::npos) << detailed;
    }
}

TEST(FileSystemErrorsLimitsTest, AWriteOrSizeReachingTheFileSizeLimitIsTooBig)
{
    constexpr std::uint64_t limit = 1'000'000;
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    struct Case
    {
        std::uint64_t offset;
        std::uint64_t length;
        // Set per row, so that zero and the largest value can serve as limits too.
        std::uint64_t limit;
        bool tooBig;
    };
    // The end of the write must stay below the limit: 999,990 + 10 reaches 1,000,000 and is
    // refused, 999,990 + 9 passes. A length of 0 does not excuse an offset at the limit, and a
    // limit of 0 refuses even an empty write at 0.
    const Case cases[] = {
        {limit - 10, 10, limit, true},
        {limit - 10, 9, limit, false},
        {0, limit, limit, true},
        {0, limit - 1, limit, false},
        {limit, 0, limit, true},
        {limit - 1, 0, limit, false},
        {0, 0, 0, true},
        // A range past the largest offset must not wrap round to a small end.
        {largest - 5, 10, limit, true},
        {largest, largest, limit, true},
        {largest - 1, 0, largest, false},
    };
    for (const Case& item : cases)
    {
        const std::string message =
            FileSystemErrorsTestLocal::MessageOf<FileTooBigException>([&item] {
                // CheckOffset gets only the computed end, so overflow has to be dealt with in
                // WriteEnd.
                FileSystemChecks::CheckOffset(FileSystemChecks::WriteEnd(item.offset, item.length),
                                              item.limit);
            });
        EXPECT_EQ(message, item.tooBig ? "File size limit exceeded." : "")
            << item.offset << " + " << item.length << " against " << item.limit;
    }
    // The sum stops at the largest value. Plain 64-bit addition would give 4 here, far below the
    // limit, and the write would be accepted.
    EXPECT_EQ(FileSystemChecks::WriteEnd(largest - 5, 10), largest);
    EXPECT_EQ(FileSystemChecks::WriteEnd(7, 5), 12u);
}

TEST(FileSystemErrorsLimitsTest, AnAttributeOverTheMaximumSizeIsRefusedWhenValidating)
{
    const auto attributes = [](std::size_t firstSize, std::size_t secondSize) {
        return std::vector<FsEntry::Attrib>{{"first", std::string(firstSize, 'a')},
                                            {"second", std::string(secondSize, 'b')}};
    };
    struct Case
    {
        std::string name;
        std::vector<FsEntry::Attrib> attributes;
        bool validate;
        // Absent means no limit at all, unlike 0, under which only empty values pass.
        std::optional<std::uint64_t> maximum;
        bool refused;
    };
    // The maximum is inclusive and applies to each value alone: two values of 16 pass under 16
    // although they add up to 32, and a 17 is refused in either position. Names do not count,
    // since empty values pass under a maximum of 0.
    const std::vector<Case> cases = {
        {"both at the maximum", attributes(16, 16), true, 16, false},
        {"the second one over", attributes(16, 17), true, 16, true},
        {"the first one over", attributes(17, 0), true, 16, true},
        {"validation off", attributes(17, 100), false, 16, false},
        {"no maximum", attributes(17, 100), true, std::nullopt, false},
        {"empty values under a zero maximum", attributes(0, 0), true, 0, false},
        {"none", {}, true, 0, false},
    };
    for (const Case& item : cases)
    {
        const std::string message =
            FileSystemErrorsTestLocal::MessageOf<MaxAttributeSizeExceededException>([&item] {
                FileSystemChecks::ValidateExtendedAttributes(item.attributes, item.validate,
                                                             item.maximum);
            });
        EXPECT_EQ(message, item.refused ? "Exceeded maximum allowed attribute size" : "")
            << item.name;
    }
}

TEST(FileSystemErrorsLimitsTest, ALinkedExternalFileIsReadOnlyOnceTheSettingWasSet)
{
    using Config::OptionalBoolean;
    struct Case
    {
        // What matters is whether a value was given, not which one: True and False refuse the same
        // writes, and Unset lets them through.
        OptionalBoolean setting;
        // Bit flags, of which Write decides: Read with Write is refused like Write alone, while
        // ParentWrite by itself passes.
        DesiredAccess::Type access;
        bool external;
        bool refused;
    };
    const Case cases[] = {
        {OptionalBoolean::True, DesiredAccess::Write, true, true},
        {OptionalBoolean::True, DesiredAccess::Read | DesiredAccess::Write, true, true},
        {OptionalBoolean::True, DesiredAccess::Read, true, false},
        {OptionalBoolean::False, DesiredAccess::Write, true, true},
        {OptionalBoolean::False, DesiredAccess::Read | DesiredAccess::Write, true, true},
        {OptionalBoolean::False, DesiredAccess::Read, true, false},
        {OptionalBoolean::Unset, DesiredAccess::Read | DesiredAccess::Write, true, false},
        {OptionalBoolean::True, DesiredAccess::Read | DesiredAccess::Write, false, false},
        // Write asked together with the parent's right is still a write.
        {OptionalBoolean::True, DesiredAccess::Write | DesiredAccess::ParentWrite, true, true},
        {OptionalBoolean::True, DesiredAccess::ParentWrite, true, false},
    };
    for (const Case& item : cases)
    {
        const std::string message =
            FileSystemErrorsTestLocal::MessageOf<FileReadOnlyException>([&item] {
                FileSystemChecks::VerifyExternalFileAccess(item.setting, item.access,
                                                           item.external);
            });
        EXPECT_EQ(message, item.refused ? "The file is read-only." : "")
            << "setting " << static_cast<int>(item.setting) << " access "
            << static_cast<int>(item.access) << " external " << item.external;
    }
}
