/*
 * Lists a directory subtree as JSON and flushes a single file, both through blocking questions to
 * the file system actor. A listing parses its parameters first, then resolves the requested path
 * to an entry, then collects the levels one after another in a flat vector, and writes only when
 * the vector is complete. That vector is both the result and the work queue: the entries of one
 * level are the directories to read for the next. This works because every collected entry carries
 * its full path in the name field, where the file system gives a bare name.
 */
#include "FileSystem/Client/Rest/Private/FilesRest.h"

#include "Actors/BoundedExternalQuery.h"
#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "FileSystem/Client/Rest/RestEntryTexts.h"
#include "Rest/Utils.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <boost/algorithm/string/trim.hpp>
#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace FilesRestLocal {

constexpr int Indent = 4;
constexpr std::uint32_t AllSnapshots = std::numeric_limits<std::uint32_t>::max();

// Split at every comma, each element trimmed; a trailing comma yields one more, empty element,
// and an empty value none at all.
std::vector<std::string> SplitList(const std::string& value)
{
    // "name, size," yields "name", "size" and "". Since "" yields no element at all, a parameter
    // given without a value acts as if it were absent.
    std::vector<std::string> elements;
    if (value.empty())
    {
        return elements;
    }
    std::size_t start = 0;
    while (true)
    {
        const std::size_t comma = value.find(',', start);
        // At the last element the comma is npos and the length far too large; substr cuts it at
        // the end of the text. After a trailing comma the start equals the length, which substr
        // still allows and answers with an empty string.
        elements.push_back(boost::algorithm::trim_copy(value.substr(start, comma - start)));
        if (comma == std::string::npos)
        {
            return elements;
        }
        start = comma + 1;
    }
}

// Unknown names, the empty one included, select type 0.
FsEntry::Type TypeOfName(const std::string& name)
{
    if (name == "file")
    {
        return FsEntry::Type::File;
    }
    if (name == "dir")
    {
        return FsEntry::Type::Directory;
    }
    if (name == "link")
    {
        return FsEntry::Type::Link;
    }
    if (name == "datastream")
    {
        return FsEntry::Type::DataStream;
    }
    // An unknown name still becomes an element of the filter, so "types=foo" narrows the listing
    // to type 0 and does not lift the filter.
    return FsEntry::Type{};
}

bool Selected(const std::vector<std::string>& fields, const char* key)
{
    // An empty list selects every field. Names must match exactly, and an unknown one selects
    // nothing: "fields=foo" gives one object without keys per entry.
    return fields.empty() || std::find(fields.begin(), fields.end(), key) != fields.end();
}

void WriteListing(const std::vector<FsEntry>& entries, const std::vector<std::string>& fields,
                  std::ostream& reply)
{
    Poco::JSON::Array listing;
    for (const FsEntry& entry : entries)
    {
        Poco::JSON::Object object;
        if (Selected(fields, "name"))
        {
            object.set("name", entry.name);
        }
        if (Selected(fields, "id"))
        {
            object.set("id", entry.fileId.ToString());
        }
        if (Selected(fields, "size"))
        {
            object.set("size", entry.size);
        }
        if (Selected(fields, "type"))
        {
            object.set("type", EntryTypeToRestText(entry.type));
        }
        if (Selected(fields, "creationTime"))
        {
            object.set("creationTime", entry.creationTime);
        }
        if (Selected(fields, "updateTime"))
        {
            object.set("updateTime", entry.updateTime);
        }
        listing.add(object);
    }
    listing.stringify(reply, Indent);
}

} // namespace FilesRestLocal

FilesRest::FilesRest(ActorRef fileSystem)
    : fileSystem(std::move(fileSystem))
{}

// Appends the children of one directory that pass the type filter, and nothing for any other kind
// of entry. The entry's name must be a full path, because it is what ReadDir is asked for.
void FilesRest::EnlistSubDirs(const ActorRef& fileSystem, const FsEntry& entry,
                              const std::vector<FsEntry::Type>& types, std::vector<FsEntry>& output)
{
    if (entry.type != FsEntry::Type::Directory)
    {
        return;
    }
    ExecuteSafe([&] {
        // The children arrive as a whole before the first one is appended, so a failed read adds
        // nothing to the output.
        const std::vector<FsEntry> children = AwaitAnswerWithin(
            BoundaryAnswerLimit, 0, fileSystem, &FileSystem::ReadDir, FileSystem::path(entry.name));
        for (const FsEntry& child : children)
        {
            // A directory dropped here is not descended into either, since the next level is read
            // from the output: "types=file" stays at the first level whatever the depth.
            if (!types.empty() && std::find(types.begin(), types.end(), child.type) == types.end())
            {
                continue;
            }
            FsEntry listed = child;
            // Parent "/a" and child "b" become "/a/b", which is both the name shown to the client
            // and the path used if this child is read in turn.
            listed.name = entry.name + "/" + child.name;
            output.push_back(std::move(listed));
        }
    });
}

void FilesRest::HttpGet(const std::string& path, const HttpHeaders&,
                        const HttpParameters& parameters, std::istream*, std::ostream* reply)
{
    std::int32_t depth = 1;
    if (const auto found = FindQueryParameter(parameters, "depth"); found != parameters.end())
    {
        // Throws for text that is not wholly a 32-bit integer, such as "", "two" or "1.5", before
        // the file system is asked anything.
        depth = boost::lexical_cast<std::int32_t>(found->second);
    }
    std::vector<std::string> fields;
    if (const auto found = FindQueryParameter(parameters, "fields"); found != parameters.end())
    {
        fields = FilesRestLocal::SplitList(found->second);
    }
    std::vector<FsEntry::Type> types;
    if (const auto found = FindQueryParameter(parameters, "types"); found != parameters.end())
    {
        for (const std::string& name : FilesRestLocal::SplitList(found->second))
        {
            types.push_back(FilesRestLocal::TypeOfName(name));
        }
    }

    // The entry only starts the walk and is not listed itself; when the path names a file, the
    // answer is an array without elements.
    FsEntry root = AwaitAnswerWithin(BoundaryAnswerLimit, 0, fileSystem, &FileSystem::GetEntry,
                                     FileSystem::path(path), GetFlags::Type{0});
    // The name is replaced by the path the file system reports for this id, because the names of
    // all listed entries are built on it.
    root.name =
        AwaitAnswerWithin(BoundaryAnswerLimit, 0, fileSystem, &FileSystemExtended::GetEntryPath,
                          root.fileId, FilesRestLocal::AllSnapshots)
            .string();

    std::vector<FsEntry> output;
    EnlistSubDirs(fileSystem, root, types, output);
    // Levels are listed breadth first; the loop ends at the first level that adds nothing, so a
    // negative depth (a count above two thousand million) costs no more than the subtree.
    std::size_t levelStart = 0;
    // The first level is already listed, so depth 3 runs the body twice, for levels 3 and 2, while
    // 0 and 1 skip it.
    for (auto levels = static_cast<std::uint32_t>(depth); levels > 1; --levels)
    {
        // Fixed before the inner loop, which appends behind it. With two entries at the first
        // level and three below them, the first pass reads indexes 0 and 1, and the next one 2 to
        // 4.
        const std::size_t levelEnd = output.size();
        for (std::size_t index = levelStart; index < levelEnd; ++index)
        {
            // Copied: the listing grows while its directories are read.
            const FsEntry parent = output[index];
            EnlistSubDirs(fileSystem, parent, types, output);
        }
        if (output.size() == levelEnd)
        {
            break;
        }
        levelStart = levelEnd;
    }
    FilesRestLocal::WriteListing(output, fields, *reply);
}

void FilesRest::HttpPut(const std::string& path, const HttpHeaders& headers,
                        const HttpParameters& parameters, std::istream* body, std::ostream* reply)
{
    // Only the first parameter is looked at and its value is ignored: "flush" must lead the query.
    // The empty test has to come first, as front() of an empty list is undefined.
    if (parameters.empty() || parameters.front().first != "flush")
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    // Flush works on a handle, so the file is opened for writing just for this. If opening fails
    // there is nothing to close and the error goes straight to the caller.
    const FileHandle handle =
        ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::Open, FileSystem::path(path),
                                   DesiredAccess::Write, FileSystem::LockingOptions{}, false);
    // A failed flush still closes the handle: left open, it would stay with the file system
    // until the process ends.
    try
    {
        ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::Flush, handle);
    }
    catch (...)
    {
        ExecuteSafe([&] { ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::Close, handle); });
        // Passes on the flush's own exception, so the request fails for the reason the flush gave.
        throw;
    }
    // Stands outside the try block, so a failing close is not attempted a second time by the
    // handler above; its error fails the request although the flush succeeded.
    ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystem::Close, handle);
}
