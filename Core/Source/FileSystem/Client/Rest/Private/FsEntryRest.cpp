/*
 * Turns REST requests about filespace entries into facade calls and writes each answer as one JSON
 * object. HttpGet picks a lookup from the sub-path and the query parameters; the entry lookups
 * return an FsEntry, for which WriteEntry fetches the full path with a second call. HttpPost reads
 * a list of paths from the body and asks for their states in one call. A parameter that the
 * helpers here find missing or malformed throws InvalidArgumentException before the facade is
 * asked.
 */
#include "FileSystem/Client/Rest/Private/FsEntryRest.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSystem/FsEntryState.h"
#include "FileSystem/Client/BoundedFacadeReads.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Client/Rest/RestEntryTexts.h"
#include "FileSystem/Preloader/FsEntryStateJson.h"
#include "Rest/Utils.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <charconv>
#include <cstdint>
#include <istream>
#include <iterator>
#include <string_view>
#include <utility>

namespace FsEntryRestLocal {

constexpr int Indent = 4;
constexpr const char* DirectLink = "direct-link";
constexpr const char* State = "state";
// The direct-link format this route hands out.
constexpr std::int32_t DirectLinkVersion = 1;
// Stands for "no snapshot given" in a FileContext. ParseSnapshot accepts "-1" as well, so a
// request with snapshot=-1 gives the same context as one without the parameter.
constexpr std::int32_t NoSnapshot = -1;

// Marked noreturn because callers go on to use the iterator they have just tested, with no return
// of their own after the call.
[[noreturn]] void ThrowMissing(const char* name)
{
    THROW_EXCEPTION(InvalidArgumentException(std::string("Missing `") + name + "` parameter."));
}

bool Has(const HttpParameters& parameters, const char* name)
{
    return FindQueryParameter(parameters, name) != parameters.end();
}

// The value of a parameter that must be present with a non-empty value.
std::string Required(const HttpParameters& parameters, const char* name)
{
    const auto found = FindQueryParameter(parameters, name);
    if (found == parameters.end() || found->second.empty())
    {
        ThrowMissing(name);
    }
    return found->second;
}

// A signed decimal number with at most one sign; anything else, or a number outside 32 bits, is
// refused rather than read as another snapshot.
std::int32_t ParseSnapshot(const std::string& text)
{
    std::string_view digits = text;
    // from_chars takes a leading minus but no plus, so one plus is cut off by hand: "+7" becomes
    // "7".
    const bool plus = !digits.empty() && digits.front() == '+';
    if (plus)
    {
        digits.remove_prefix(1);
    }
    std::int32_t snapshot = 0;
    const char* end = digits.data() + digits.size();
    // `stop` shows how far the number reached: for "12a" it points at the "a", short of `end`, and
    // the text is refused. "2147483648" is read to the end but sets an out-of-range error, so both
    // tests are needed.
    const auto [stop, error] = std::from_chars(digits.data(), end, snapshot);
    // "+-1" is no number: one sign at most.
    if (digits.empty() || (plus && digits.front() == '-') || error != std::errc() || stop != end)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid snapshot value: " + text));
    }
    return snapshot;
}

// Poco objects built with default options keep their keys sorted by name, so the order of the set
// calls does not show in the reply: an entry starts with "creationTime", not "path".
void WriteObject(const Poco::JSON::Object& object, std::ostream& reply)
{
    object.stringify(reply, Indent);
}

} // namespace FsEntryRestLocal

FsEntryRest::PathLookup::PathLookup(FileSystemExtended* fileSystemExtended)
    : fileSystemExtended(fileSystemExtended)
{}

// Looks the path up by file id and snapshot, not by the entry's name. The cast turns a snapshot id
// of -1 into 4294967295, the form WriteEntry also puts in the reply.
boost::filesystem::path FsEntryRest::PathLookup::GetFullPath(const FsEntry& entry) const
{
    return fileSystemExtended->GetEntryPath(entry.fileId,
                                            static_cast<std::uint32_t>(entry.snapshotId));
}

FsEntry FsEntryRest::PathLookup::GetEntryWithParentIdHint(const GetEntryHintParams& params) const
{
    return fileSystemExtended->GetEntryWithParentIdHint(params);
}

FsEntryRest::FsEntryRest(std::shared_ptr<ActorRefBase> fileSystemActor, FileSystem* fileSystem,
                         FileSystemExtended* fileSystemExtended)
    : fileSystemActor(std::move(fileSystemActor))
    , fileSystem(fileSystem)
    , fileSystemExtended(fileSystemExtended)
    , paths(fileSystemExtended)
{}

void FsEntryRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                          const HttpParameters& parameters, std::istream* body, std::ostream* reply)
{
    // Each read, the entry's and then its path's, fails the request in time when the file
    // system stops answering: the REST thread serves every route.
    const BoundedFacadeReads bounded;
    // Handled before the test for empty parameters, so a direct-link request without a query is
    // told that "path" is missing instead of going to the default handler.
    if (path == FsEntryRestLocal::DirectLink)
    {
        GetDirectLink(parameters, *reply);
        return;
    }
    if (!path.empty() || parameters.empty())
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    // The order decides when several keys are given: "path" wins over the rest, and "parentId" has
    // to be tested before "id" because that form of the request carries an "id" too. With "id"
    // first, a parent lookup would be answered as a plain lookup by id.
    if (const auto found = FindQueryParameter(parameters, "path"); found != parameters.end())
    {
        WriteEntry(fileSystem->GetEntry(found->second, GetFlags::Type{0}), *reply);
    }
    else if (const auto parent = FindQueryParameter(parameters, "parentId");
             parent != parameters.end())
    {
        WriteEntry(GetPathByParentId(parent->second, parameters), *reply);
    }
    else if (const auto id = FindQueryParameter(parameters, "id"); id != parameters.end())
    {
        WriteEntry(GetEntryById(id->second, parameters), *reply);
    }
    else
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
    }
}

void FsEntryRest::HttpPost(const std::string& path, const HttpHeaders& headers,
                           const HttpParameters& parameters, std::istream* body,
                           std::ostream* reply)
{
    if (path != FsEntryRestLocal::State)
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    // The whole body is parsed before the facade is asked, so one bad element fails the request
    // with no states fetched.
    const std::vector<boost::filesystem::path> entries = ParseRequestBody(*body);
    const std::vector<FsEntryState> states = fileSystemExtended->GetEntriesState(entries);
    Poco::JSON::Array::Ptr result = new Poco::JSON::Array;
    for (const FsEntryState& state : states)
    {
        Poco::JSON::Object::Ptr object = new Poco::JSON::Object;
        WriteFsEntryStateJson(state, *object);
        result->add(object);
    }
    Poco::JSON::Object answer;
    answer.set("result", result);
    FsEntryRestLocal::WriteObject(answer, *reply);
}

void FsEntryRest::HttpDelete(const std::string& path, const HttpHeaders& headers,
                             const HttpParameters& parameters, std::istream* body,
                             std::ostream* reply)
{
    DefaultHttpHandler(path, headers, parameters, body, reply);
}

std::vector<boost::filesystem::path> FsEntryRest::ParseRequestBody(std::istream& body)
{
    const std::string text{std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>()};
    if (text.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException("Missing entry path/s in the request body."));
    }
    Poco::JSON::Parser parser;
    const Poco::Dynamic::Var document = parser.parse(text);
    // Anything but an object, and an object without the array, fail on the null pointer below
    // with the library's own error.
    Poco::JSON::Object::Ptr object;
    // extract throws on a type mismatch; the test keeps a document such as [1] from getting there
    // and leaves `object` null.
    if (document.type() == typeid(Poco::JSON::Object::Ptr))
    {
        object = document.extract<Poco::JSON::Object::Ptr>();
    }
    const Poco::JSON::Array::Ptr entries = object->getArray("entries");
    if (entries->size() == 0)
    {
        THROW_EXCEPTION(InvalidArgumentException("Missing entry path/s in the request body."));
    }
    std::vector<boost::filesystem::path> result;
    result.reserve(entries->size());
    for (const Poco::Dynamic::Var& element : *entries)
    {
        // convert, unlike extract, also takes elements that are not strings: the number 12 becomes
        // the path "12".
        result.emplace_back(element.convert<std::string>());
    }
    return result;
}

void FsEntryRest::GetDirectLink(const HttpParameters& parameters, std::ostream& reply)
{
    // Only absence is refused here; an empty "path" value goes on to the facade, unlike the values
    // read through Required.
    const auto found = FindQueryParameter(parameters, "path");
    if (found == parameters.end())
    {
        FsEntryRestLocal::ThrowMissing("path");
    }
    Poco::JSON::Object answer;
    answer.set("result", fileSystemExtended->GetDirectLink(found->second,
                                                           FsEntryRestLocal::DirectLinkVersion));
    FsEntryRestLocal::WriteObject(answer, reply);
}

FsEntry FsEntryRest::GetPathByParentId(const std::string& parentId,
                                       const HttpParameters& parameters)
{
    // The caller has found this parameter but not tested its value; the other two get the same
    // test inside Required.
    if (parentId.empty())
    {
        FsEntryRestLocal::ThrowMissing("parentId");
    }
    const std::string fileName = FsEntryRestLocal::Required(parameters, "fileName");
    const std::string id = FsEntryRestLocal::Required(parameters, "id");
    GetEntryHintParams params;
    params.parentId = FileId::FromString(parentId);
    params.entryId = FileId::FromString(id);
    params.entryName = fileName;
    // The key's presence sets the flag, whatever its value: "fileNameEncrypted=false" sets it too.
    params.isNameEncrypted = FsEntryRestLocal::Has(parameters, "fileNameEncrypted");
    return paths.GetEntryWithParentIdHint(params);
}

// An absent "snapshot" and an empty one differ: the first means NoSnapshot, the second reaches
// ParseSnapshot and is refused. The snapshot is parsed before the id, so its error comes first
// when both are malformed.
FsEntry FsEntryRest::GetEntryById(const std::string& id, const HttpParameters& parameters)
{
    const auto snapshot = FindQueryParameter(parameters, "snapshot");
    const std::int32_t snapshotId = snapshot == parameters.end()
                                        ? FsEntryRestLocal::NoSnapshot
                                        : FsEntryRestLocal::ParseSnapshot(snapshot->second);
    const FileId fileId = FileId::FromString(id);
    FileContext context;
    context.linkId = fileId;
    context.fileId = fileId;
    context.snapshotId = snapshotId;
    return fileSystem->GetEntryById(context);
}

void FsEntryRest::WriteEntry(const FsEntry& entry, std::ostream& reply) const
{
    // Fetched before the first byte is written, so a failing lookup leaves the reply untouched.
    const boost::filesystem::path fullPath = paths.GetFullPath(entry);
    Poco::JSON::Object object;
    object.set("path", fullPath.string());
    object.set("id", entry.fileId.ToString());
    object.set("type", EntryTypeToRestText(entry.type));
    object.set("snapshotId", static_cast<std::uint32_t>(entry.snapshotId));
    object.set("size", entry.size);
    object.set("creationTime", entry.creationTime);
    object.set("updateTime", entry.updateTime);
    FsEntryRestLocal::WriteObject(object, reply);
}
