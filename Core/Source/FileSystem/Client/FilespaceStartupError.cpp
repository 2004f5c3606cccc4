#include "FileSystem/Client/FilespaceStartupError.h"

#include "Common/Log/Logger.h"
#include "FileSystem/Client/FilespaceEpochFailure.h"
#include "FileSystem/Client/FilespaceStartupCorruption.h"
#include "FileSystem/Client/FilespaceStartupStaleMetadata.h"
#include "FileSystem/Client/FilespaceUnresolvableConflictFailure.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <cstring>

namespace {
constexpr char RecordErrorKey[] = "error";
constexpr char RecordDetailsKey[] = "details";

// The member's text, or the fallback when it is absent or not a string.
std::string RecordStringMember(const rapidjson::Value& object, const char* name,
                               const std::string& fallback)
{
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsString())
        return fallback;
    return {member->value.GetString(), member->value.GetStringLength()};
}
} // namespace

FilespaceStartupError::FilespaceStartupError(const std::string& details, bool keepNodeFiles)
    : details(details)
    , keepNodeFiles(keepNodeFiles)
{}

std::string FilespaceStartupError::MakeJson(const char* kind) const
{
    rapidjson::StringBuffer text;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(text);
    writer.SetIndent(' ', 4);
    writer.StartObject();
    writer.Key(RecordErrorKey);
    writer.String(kind, static_cast<rapidjson::SizeType>(std::strlen(kind)));
    writer.Key(RecordDetailsKey);
    writer.String(details.data(), static_cast<rapidjson::SizeType>(details.size()));
    writer.EndObject();
    return {text.GetString(), text.GetSize()};
}

std::unique_ptr<FilespaceStartupError> FilespaceStartupError::Parse(const std::string& text)
{
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    // A top level other than an object has no record in it; keeping the whole text as the details
    // keeps whatever the marker held for the user's report.
    if (document.HasParseError() || !document.IsObject())
    {
        GetDefaultLogger().Log(LogLevel::Warning, "Unable to parse FilespaceStartupError.");
        return std::make_unique<FilespaceStartupUnexpectedError>(text);
    }
    const std::string kind =
        RecordStringMember(document, RecordErrorKey, FilespaceStartupUnexpectedError::Kind);
    const std::string details = RecordStringMember(document, RecordDetailsKey, "");
    if (kind == FilespaceStartupStaleMetadata::Kind)
        return std::make_unique<FilespaceStartupStaleMetadata>(details);
    if (kind == FilespaceStartupCorruption::Kind)
        return std::make_unique<FilespaceStartupCorruption>(details);
    if (kind == FilespaceEpochFailure::Kind)
        return std::make_unique<FilespaceEpochFailure>(details);
    if (kind == FilespaceUnresolvableConflictFailure::Kind)
        return std::make_unique<FilespaceUnresolvableConflictFailure>(details);
    return std::make_unique<FilespaceStartupUnexpectedError>(details);
}
