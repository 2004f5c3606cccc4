#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

int invalidArgumentLine = 0;
// The throwing function's signature as this compiler spells it (GCC and Clang differ).
const char* invalidArgumentFunction = "";

[[noreturn]] void ThrowInvalidArgument(int value)
{
    invalidArgumentFunction = __PRETTY_FUNCTION__;
    invalidArgumentLine = __LINE__ + 1;
    THROW_EXCEPTION(InvalidArgumentException(), value, "abc");
}

[[noreturn]] void ThrowPlainIo()
{
    THROW_EXCEPTION(IoException());
}

// Runs f, which must throw, and returns the exception pointer it threw.
template <typename F>
std::exception_ptr Capture(F&& f)
{
    try
    {
        f();
    }
    catch (...)
    {
        return std::current_exception();
    }
    ADD_FAILURE() << "nothing was thrown";
    return {};
}

} // namespace

TEST(ExceptionWrapperTest, DetailedReportNamesSiteTypeMessageAndArguments)
{
    try
    {
        ThrowInvalidArgument(5);
    }
    catch (const InvalidArgumentException& error)
    {
        const auto& wrapper = dynamic_cast<const ExceptionWrapperBase&>(error);
        EXPECT_EQ(wrapper.arguments, (std::vector<std::string>{"5", "abc"}));
        EXPECT_EQ(wrapper.typeName, "24InvalidArgumentException");
        EXPECT_STREQ(wrapper.function, invalidArgumentFunction);
        EXPECT_NE(std::string(wrapper.function).find("ThrowInvalidArgument(int)"),
                  std::string::npos);
        const std::string expected = std::string("Exception in ") + __FILE__ + ":" +
                                     std::to_string(invalidArgumentLine) +
                                     "\nFunction: " + invalidArgumentFunction +
                                     "\n"
                                     "Type: 24InvalidArgumentException\n"
                                     "What: Invalid argument\n"
                                     "Additional arguments: 5, abc\n";
        EXPECT_EQ(error.what(), expected);
        EXPECT_STREQ(wrapper.GetDetailedReport(), expected.c_str());
        EXPECT_STREQ(wrapper.GetBriefReport(), "Invalid argument\nAdditional arguments: 5, abc\n");
        EXPECT_STREQ(wrapper.GetWhat(), "Invalid argument");
        return;
    }
    FAIL() << "the wrapper did not match a handler of its error class";
}

TEST(ExceptionWrapperTest, NoArgumentsLineWithoutArguments)
{
    const auto error = Capture(ThrowPlainIo);
    const std::string detailed = ExceptionToString(error, "", ExceptionDetails::Detailed);
    EXPECT_NE(detailed.find("What: I/O error.\n"), std::string::npos);
    EXPECT_EQ(detailed.find("Additional arguments"), std::string::npos);
    try
    {
        std::rethrow_exception(error);
    }
    catch (const ExceptionWrapperBase& wrapper)
    {
        EXPECT_STREQ(wrapper.GetBriefReport(), "I/O error.\n");
    }
}

TEST(ExceptionWrapperTest, HandlersOfBaseClassesMatchAndStandardClassesAreWrapped)
{
    EXPECT_THROW(ThrowInvalidArgument(1), std::runtime_error);
    EXPECT_THROW(ThrowInvalidArgument(1), std::exception);
    EXPECT_THROW(THROW_EXCEPTION(std::out_of_range("elementIndex too big"), 7, "elementCount:", 3),
                 std::out_of_range);
    try
    {
        THROW_EXCEPTION(std::out_of_range("elementIndex too big"), 7, "elementCount:", 3);
    }
    catch (const std::logic_error& error)
    {
        const std::string report = error.what();
        EXPECT_NE(report.find("What: elementIndex too big\n"), std::string::npos);
        EXPECT_NE(report.find("Additional arguments: 7, elementCount:, 3\n"), std::string::npos);
    }
}

TEST(ExceptionWrapperTest, RewrappingKeepsArgumentsAndTakesNewSite)
{
    try
    {
        try
        {
            THROW_EXCEPTION(IoException(), "first", 1);
        }
        catch (const std::runtime_error& error)
        {
            THROW_EXCEPTION(error, "second");
        }
    }
    catch (const ExceptionWrapper<std::runtime_error>& rewrapped)
    {
        EXPECT_EQ(rewrapped.arguments, (std::vector<std::string>{"first", "1", "second"}));
        EXPECT_EQ(rewrapped.typeName, typeid(ExceptionWrapper<IoException>).name());
        EXPECT_STREQ(rewrapped.GetWhat(), "I/O error.");
        EXPECT_NE(std::string(rewrapped.function).find("RewrappingKeepsArgumentsAndTakesNewSite"),
                  std::string::npos);
        return;
    }
    FAIL() << "the rewrapped error was not a wrapper over std::runtime_error";
}

TEST(ExceptionWrapperTest, NullSiteGivesEmptyReport)
{
    const ExceptionWrapper<InvalidStateException> noFunction(InvalidStateException(), nullptr,
                                                             __FILE__, 1);
    const ExceptionWrapper<InvalidStateException> noFile(InvalidStateException(), "f()", nullptr,
                                                         1);
    EXPECT_STREQ(noFunction.what(), "");
    EXPECT_STREQ(noFile.GetBriefReport(), "");
    EXPECT_STREQ(noFile.GetWhat(), "The current state is not valid for this operation.");
}

TEST(ExceptionWrapperTest, CopyAsExceptionPtrKeepsDynamicTypeAndDetails)
{
    try
    {
        THROW_EXCEPTION(IoException("disk gone"), "sda");
    }
    catch (const ExceptionWrapperBase& original)
    {
        const std::string originalReport = original.GetDetailedReport();
        const auto copy = original.CopyAsExceptionPtr();
        try
        {
            std::rethrow_exception(copy);
        }
        catch (const IoException& copied)
        {
            EXPECT_NE(static_cast<const void*>(&copied), static_cast<const void*>(&original));
            EXPECT_EQ(copied.what(), originalReport);
            EXPECT_NE(dynamic_cast<const ExceptionWrapper<IoException>*>(&copied), nullptr);
            return;
        }
    }
    FAIL() << "the copy did not match the original's handler";
}

TEST(ExceptionToStringTest, TextPerKindOfException)
{
    const auto wrapped = Capture([] { THROW_EXCEPTION(InitException(), "x"); });
    EXPECT_EQ(ExceptionToString(wrapped, ">", ExceptionDetails::Brief), ">Initialization error.");
    const std::string detailed = ExceptionToString(wrapped, ">", ExceptionDetails::Detailed);
    EXPECT_EQ(detailed.rfind(">Exception in ", 0), 0u);
    EXPECT_EQ(detailed.substr(detailed.size() - 52),
              "What: Initialization error.\nAdditional arguments: x\n");

    struct Case
    {
        std::exception_ptr error;
        std::string expected;
    };
    const Case cases[] = {
        {std::make_exception_ptr(std::runtime_error("plain")), "*** plain"},
        {std::make_exception_ptr(std::string("a text")), "*** a text"},
        {std::make_exception_ptr(42), "*** unknown type"},
        {std::exception_ptr(), "*** unknown type"},
    };
    for (const auto& [error, expected] : cases)
    {
        EXPECT_EQ(ExceptionToString(error, "*** ", ExceptionDetails::Detailed), expected);
        EXPECT_EQ(ExceptionToString(error, "*** ", ExceptionDetails::Brief), expected);
    }
}

TEST(ExceptionToStringTest, CurrentExceptionAndStreamOutput)
{
    try
    {
        THROW_EXCEPTION(NotImplementedException(), 3);
    }
    catch (const std::exception& error)
    {
        EXPECT_EQ(CurrentExceptionToString("", ExceptionDetails::Brief),
                  "This operation is not implemented.");
        std::ostringstream stream;
        stream << error;
        EXPECT_EQ(stream.str(), error.what());
    }
}

TEST(ExceptionsTest, DefaultAndGivenMessages)
{
    const std::pair<std::string, std::string> cases[] = {
        {InvalidArgumentException().what(), "Invalid argument"},
        {InvalidStateException().what(), "The current state is not valid for this operation."},
        {AssertionFailedException().what(), "Assertion failed."},
        {NotImplementedException().what(), "This operation is not implemented."},
        {InternalErrorException().what(), "Internal error."},
        {InitException().what(), "Initialization error."},
        {InvalidKeyException().what(), "Invalid key."},
        {IoException().what(), "I/O error."},
        {SerializationException().what(), "Serialization exception."},
        {AuthorizationException().what(), "Authorization exception."},
        {LockingException().what(), "Locking exception."},
        {RetryOperationException().what(), "Retry operation."},
        {OperationCancelledException().what(), "Operation cancelled"},
        {InvalidStateWithErrorException("bad state").what(), "bad state"},
        {TimeoutException("late").what(), "late"},
        {ClientVersionException({3, 7, 1}, {3, 8, 0}).what(), "Incompatible client version."},
        {ClientVersionException({3, 7, 1}, {3, 8, 0}, "too new").what(), "too new"},
    };
    for (const auto& [actual, expected] : cases)
    {
        EXPECT_EQ(actual, expected);
    }
    EXPECT_THROW(throw StaleMetadataException("stale"), CriticalFilespaceStartupException);
    EXPECT_THROW(throw InvalidStateWithErrorException("x"), InvalidStateException);
}

// The versions travel with a copy, as a wrapper rethrown elsewhere is one.
TEST(ExceptionsTest, ServiceExceptionsKeepTheirData)
{
    try
    {
        THROW_EXCEPTION(ClientVersionException({2, 1, 0}, {3, 7, 8299}));
    }
    catch (const ClientVersionException& error)
    {
        const ClientVersionException copy = error;
        EXPECT_EQ(copy.GetServerVersion(), ExecutableVersion::SemVer(2, 1, 0));
        EXPECT_EQ(copy.GetClientVersion(), ExecutableVersion::SemVer(3, 7, 8299));
    }
}

TEST(ExceptionsTest, HttpExceptionListsTheExchange)
{
    const HttpException error("https://h/x", "POST", 503, {{"A", "1"}, {"B", "two"}}, "busy");
    EXPECT_STREQ(error.what(), "HTTP failure:\n"
                               "    Request:\n"
                               "        URL: https://h/x\n"
                               "        Method: POST\n"
                               "    Response:\n"
                               "        Code: 503 Service Unavailable\n"
                               "        Headers: A:1;B:two;\n"
                               "        Body: busy");
    EXPECT_EQ(error.GetCode(), 503);
    EXPECT_EQ(error.GetHeaders().size(), 2u);
    EXPECT_EQ(FormatHttpFailure(error.GetResponse()), error.what());
}

// The message never shows what could let a reader of a log act as the user; the exception's
// fields keep the whole exchange for the code that handles it.
TEST(ExceptionsTest, HttpExceptionMessageWithholdsCredentials)
{
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl";
    const HttpException::Headers headers{
        {"authorization", "Bearer abc"},  {"Set-Cookie", "session=1"},
        {"x-amz-security-token", "FQoG"}, {"x-ms-encryption-key", "a2V5"},
        {"X-Refresh", "Bearer def"},      {"X-Echo", jwt},
        {"x-amz-request-id", "R1"},       {"Content-Type", "application/json"},
    };
    const std::string body =
        "{\"error\":\"expired\",\"token\":\"" + jwt + "\"}" + std::string(300, ' ') + "tail";
    const HttpException error("https://h/blob?sig=SECRET&se=1", "GET", 403, headers, body);
    const std::string message = error.what();

    EXPECT_NE(message.find("URL: https://h/blob?<query withheld>\n"), std::string::npos);
    EXPECT_NE(message.find("Code: 403 Forbidden\n"), std::string::npos);
    EXPECT_NE(message.find("Headers: x-amz-request-id:R1;Content-Type:application/json;\n"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("Body: {\"error\":\"expired\",\"token\":\"<token>\"}"),
              std::string::npos);
    EXPECT_NE(message.find("... (" + std::to_string(body.size()) + " bytes)"), std::string::npos);
    for (const char* secret : {"abc", "session=1", "FQoG", "a2V5", "def", "SECRET", "tail"})
    {
        EXPECT_EQ(message.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(message.find(jwt), std::string::npos);
    EXPECT_EQ(error.GetHeaders(), headers);
    EXPECT_EQ(error.GetBody(), body);
}
