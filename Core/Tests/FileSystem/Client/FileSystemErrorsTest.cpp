#include "Actors/ActorStoppedException.h"
#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Metadata/FileAttributeRecords.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"

#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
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

class RefusingLister : public AttributeLister
{
public:
    ListAttrResult ListAttributes(const boost::filesystem::path& entryPath) override
    {
        site.function = __PRETTY_FUNCTION__;
        site.line = __LINE__ + 1;
        THROW_EXCEPTION(InvalidPathException(), entryPath);
    }

    RaiseSite site;
};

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
        return std::current_exception();
    }
    return nullptr;
}

template <typename E>
std::function<void()> Raiser()
{
    return [] { THROW_EXCEPTION(E()); };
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
        std::string typeName;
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
        try
        {
            std::rethrow_exception(error);
        }
        catch (const ExceptionWrapperBase& wrapped)
        {
            EXPECT_STREQ(wrapped.GetWhat(), item.message.c_str());
            EXPECT_EQ(wrapped.typeName, item.typeName);
        }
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
        const std::string detailed = "Exception in " + std::string(__FILE__) + ":" +
                                     std::to_string(site.line) + "\nFunction: " + site.function +
                                     "\nType: 20InvalidPathException\nWhat: The path is "
                                     "invalid.\nAdditional arguments: " +
                                     quoted + "\n";
        const std::string brief = "The path is invalid.\nAdditional arguments: " + quoted + "\n";
        EXPECT_NE(site.function.find("ListAttributes("), std::string::npos) << site.function;
        EXPECT_EQ(error.GetDetailedReport(), detailed);
        EXPECT_EQ(error.GetBriefReport(), brief);
        EXPECT_EQ(std::string(error.what()), detailed);
        EXPECT_STREQ(error.GetWhat(), "The path is invalid.");

        // The copy a caller receives carries the same details and reports.
        try
        {
            std::rethrow_exception(error.CopyAsExceptionPtr());
        }
        catch (const ExceptionWrapper<InvalidPathException>& copy)
        {
            EXPECT_NE(&copy, &error);
            EXPECT_EQ(copy.GetDetailedReport(), detailed);
            EXPECT_EQ(copy.GetBriefReport(), brief);
        }
    }
}

TEST(FileSystemErrorsTest, AnErrorReachesTheCallerOfAnotherActorWithTheDetailsOfItsRaise)
{
    TestActorSystem system;
    FileSystemErrorsTestLocal::RefusingListerActor* served = nullptr;
    const ActorRef target =
        system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem", [&served] {
            auto actor = std::make_unique<FileSystemErrorsTestLocal::RefusingListerActor>();
            served = actor.get();
            return actor;
        });
    system.RunUntilIdle();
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
        EXPECT_EQ(error.arguments, std::vector<std::string>{"\"/a\""});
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
        const std::string detailed = error.GetDetailedReport();
        EXPECT_NE(detailed.find("\nWhat: ActorStoppedException\n"), std::string::npos) << detailed;
    }
}
