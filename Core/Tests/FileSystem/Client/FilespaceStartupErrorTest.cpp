/*
 * Checks the records that describe why a filespace failed to start. A record is written as JSON,
 * read back by Parse into an object of the matching class, and finally turned into an exception by
 * RaiseException. The tests follow that path: each class must round-trip to its own type, damaged
 * or unknown text must still give a record, and each class must raise its own exception type with
 * the right message, log entry and report. One table holds the expected form of each record class
 * and drives the round-trip test.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "Common/LogCapture.h"
#include "FileSystem/Client/FilespaceEpochFailure.h"
#include "FileSystem/Client/FilespaceStartupCorruption.h"
#include "FileSystem/Client/FilespaceStartupStaleMetadata.h"
#include "FileSystem/Client/FilespaceUnresolvableConflictFailure.h"
#include "MetaStore/Common/UnresolvableConflictException.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

namespace {
using RecordPtr = std::unique_ptr<FilespaceStartupError>;

// One row per record class: how to build it, the exact JSON it writes, its dynamic type and
// whether it keeps the node files. type can be a reference because type_info objects live until
// the program ends.
struct RecordForm
{
    std::function<RecordPtr(const std::string&)> make;
    const char* json;
    const std::type_info& type;
    bool keepsNodeFiles;
};

// Wraps the constructor of one class in a function returning the base pointer, so that the table
// can hold different classes in one column.
template <typename Record>
std::function<RecordPtr(const std::string&)> Maker()
{
    return [](const std::string& details) { return std::make_unique<Record>(details); };
}

// The JSON is compared character for character, including the line breaks and the four-space
// indent. Only the epoch failure does not keep the node files. A new record class needs a row
// here.
const RecordForm Forms[] = {
    {Maker<FilespaceStartupCorruption>(),
     "{\n    \"error\": \"filespace corruption\",\n    \"details\": \"x\"\n}",
     typeid(FilespaceStartupCorruption), true},
    {Maker<FilespaceStartupUnexpectedError>(),
     "{\n    \"error\": \"unexpected error\",\n    \"details\": \"x\"\n}",
     typeid(FilespaceStartupUnexpectedError), true},
    {Maker<FilespaceStartupStaleMetadata>(),
     "{\n    \"error\": \"detected stale meta\",\n    \"details\": \"x\"\n}",
     typeid(FilespaceStartupStaleMetadata), true},
    {Maker<FilespaceEpochFailure>(),
     "{\n    \"error\": \"epoch error\",\n    \"details\": \"x\"\n}", typeid(FilespaceEpochFailure),
     false},
    {Maker<FilespaceUnresolvableConflictFailure>(),
     "{\n    \"error\": \"unresolvable conflict\",\n    \"details\": \"x\"\n}",
     typeid(FilespaceUnresolvableConflictFailure), true},
};

TEST(FilespaceStartupErrorTest, EachClassWritesItsFormAndReadsBackAsItself)
{
    for (const auto& form : Forms)
    {
        SCOPED_TRACE(form.json);
        const RecordPtr record = form.make("x");
        EXPECT_EQ(record->ToJson(), form.json);
        EXPECT_EQ(record->KeepsNodeFiles(), form.keepsNodeFiles);
        const RecordPtr read = FilespaceStartupError::Parse(form.json);
        // typeid gives the dynamic class only when applied to the object itself; applied to the
        // pointer it would always name the pointer type. The same pattern is used in the test of
        // unreadable markers.
        const FilespaceStartupError& readRecord = *read;
        EXPECT_EQ(typeid(readRecord), form.type);
        EXPECT_EQ(read->GetDetails(), "x");
    }
}

TEST(FilespaceStartupErrorTest, DetailsWithEscapesAndUtf8RoundTrip)
{
    // A hex escape runs on for as long as hex digits follow. The space after \x01 and the letter t
    // after \xa9 end theirs, so take care when editing this text.
    const std::string details = "a \"quoted\" C:\\path\nnext\tline\r\x01 \xc3\xa9t\xc3\xa9";
    FilespaceStartupStaleMetadata record(details);
    const std::string json = record.ToJson();
    EXPECT_NE(json.find("\\\"quoted\\\" C:\\\\path\\nnext\\tline\\r\\u0001 \xc3\xa9t\xc3\xa9"),
              std::string::npos)
        << json;
    const RecordPtr read = FilespaceStartupError::Parse(json);
    EXPECT_NE(dynamic_cast<FilespaceStartupStaleMetadata*>(read.get()), nullptr);
    EXPECT_EQ(read->GetDetails(), details);

    // ToJson must reflect the current details, not those given to the constructor.
    record.SetDetails("replaced");
    EXPECT_EQ(FilespaceStartupError::Parse(record.ToJson())->GetDetails(), "replaced");
}

// Markers that are no record of a known kind read as unexpected errors, with the whole text kept
// when no record could be read from it at all; an unreadable member counts as absent.
TEST(FilespaceStartupErrorTest, UnreadableOrUnknownMarkersReadAsUnexpectedErrors)
{
    // The kind is complete here and only the next member is cut off, yet nothing is salvaged: the
    // broken text as a whole becomes the details.
    const std::string torn = "{\n    \"error\": \"detected stale meta\",\n    \"det";
    // A warning is expected when the text is not a JSON object, which includes valid JSON such as
    // 42 or an array. An object never warns here, even an empty one. Kinds must match exactly,
    // letter case included. In the last row the number 7 is dropped as details but the kind is
    // still recognised.
    const struct
    {
        std::string text;
        const std::type_info& type;
        std::string details;
        bool warns;
    } cases[] = {
        {"not json at all", typeid(FilespaceStartupUnexpectedError), "not json at all", true},
        {torn, typeid(FilespaceStartupUnexpectedError), torn, true},
        {"", typeid(FilespaceStartupUnexpectedError), "", true},
        {R"(["detected stale meta"])", typeid(FilespaceStartupUnexpectedError),
         R"(["detected stale meta"])", true},
        {"42", typeid(FilespaceStartupUnexpectedError), "42", true},
        {"{}", typeid(FilespaceStartupUnexpectedError), "", false},
        {R"({"details": "d"})", typeid(FilespaceStartupUnexpectedError), "d", false},
        {R"({"error": "unknown kind", "details": "d"})", typeid(FilespaceStartupUnexpectedError),
         "d", false},
        {R"({"error": "detected stale metadata", "details": "d"})",
         typeid(FilespaceStartupUnexpectedError), "d", false},
        {R"({"error": "Detected Stale Meta", "details": "d"})",
         typeid(FilespaceStartupUnexpectedError), "d", false},
        {R"({"error": 3, "details": "d"})", typeid(FilespaceStartupUnexpectedError), "d", false},
        {R"({"error": null, "details": ["d"]})", typeid(FilespaceStartupUnexpectedError), "",
         false},
        {R"({"error": "filespace corruption", "details": 7})", typeid(FilespaceStartupCorruption),
         "", false},
    };
    for (const auto& item : cases)
    {
        SCOPED_TRACE(item.text);
        // A new capture for each row, created before Parse runs, keeps warnings of earlier rows
        // out of the count.
        LogCapture capture;
        const RecordPtr read = FilespaceStartupError::Parse(item.text);
        const FilespaceStartupError& readRecord = *read;
        EXPECT_EQ(typeid(readRecord), item.type);
        EXPECT_EQ(read->GetDetails(), item.details);
        EXPECT_EQ(capture.Count(LogLevel::Warning, "Unable to parse FilespaceStartupError."),
                  item.warns ? 1u : 0u);
    }
}

// The exception type, its text and the report's details argument that raising a record gives.
template <typename Exception>
void ExpectRaises(const FilespaceStartupError& record, const std::string& message,
                  bool carriesDetails)
{
    LogCapture capture;
    try
    {
        record.RaiseException();
    }
    catch (const Exception& error)
    {
        // The raised object must also be an ExceptionWrapperBase. The cast to a reference throws
        // std::bad_cast if it is not, which fails the test.
        const auto& wrapper = dynamic_cast<const ExceptionWrapperBase&>(error);
        EXPECT_EQ(wrapper.GetWhat(), message);
        const std::string report = wrapper.GetDetailedReport();
        EXPECT_EQ(report.find("the details") != std::string::npos, carriesDetails) << report;
        EXPECT_NE(report.find("FileSystem/Client/Filespace"), std::string::npos) << report;
        // The log is searched without the error code tail. For messages that have none, find
        // returns npos and substr keeps the whole text. Exactly one error entry is allowed.
        EXPECT_EQ(capture.Count(LogLevel::Error, message.substr(0, message.find(" Error code: "))),
                  1u);
        return;
    }
    // Reached only when nothing was thrown, since the handler returns and an exception of another
    // type leaves the function.
    ADD_FAILURE() << "no " << typeid(Exception).name() << " raised";
}

TEST(FilespaceStartupErrorTest, EachClassRaisesItsExceptionAndLogsItsMessage)
{
    const std::string corruption =
        "Detected an inconsistent local file index caused by a system failure or a forceful "
        "shutdown. To restore Filespace access, the local file index, data cache and pinned data "
        "will be reset.";
    ExpectRaises<MetadataCorruptedException>(FilespaceStartupCorruption("the details"), corruption,
                                             true);
    // An unexpected error raises the same exception and message as a corruption; the two differ
    // only in the record type.
    ExpectRaises<MetadataCorruptedException>(FilespaceStartupUnexpectedError("the details"),
                                             corruption, true);
    ExpectRaises<StaleMetadataException>(
        FilespaceStartupStaleMetadata("the details"),
        "Looks like you have not logged in to the Filespace for a while. To restore Filespace "
        "access we would need to reset your local file index, data cache and all pinned data.",
        true);
    ExpectRaises<UnresolvableConflictException>(
        FilespaceUnresolvableConflictFailure("the details"),
        "Detected an inconsistent local file index caused by an unresolvable conflict. To restore "
        "Filespace access, the local file index, data cache and pinned data will be reset.",
        true);
    // The epoch failure is the one record whose details must stay out of the report.
    ExpectRaises<ReportEpochException>(
        FilespaceEpochFailure("the details"),
        "Detected an inconsistent local file index caused by an out of date local filesystem "
        "(epoch error). To restore Filespace access, the local file index, data cache and pinned "
        "data will be reset. Error code: 2",
        false);
    try
    {
        FilespaceEpochFailure("").RaiseException();
    }
    catch (const ReportEpochException& error)
    {
        // The same code 2 that ends the message above must also be readable as a number.
        EXPECT_EQ(error.GetErrorCode(), 2u);
    }
}
} // namespace
