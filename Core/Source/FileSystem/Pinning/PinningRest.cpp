/*
 * Turns query parameters into calls on the facade and, for a GET, into one indented JSON document.
 * A GET splits on "path": without it the pinned entries are listed, with it one entry is reported.
 * PUT and DELETE need "path" and otherwise hand the request to the base class's default handler.
 * Each document is built in memory and streamed as the last step, so an exception from the facade
 * or the cache leaves the reply untouched.
 */
#include "FileSystem/Pinning/PinningRest.h"

#include "Actors/ExternalQuery.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "Common/FileSystem/EntryPinState.h"
#include "FileSystem/Client/BoundedFacadeReads.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Pinning/PinningTypes.h"
#include "Rest/Utils.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace PinningRestLocal {

constexpr int QueryPriority = 0;
constexpr unsigned Indentation = 4;
// The pinned pages of the live data, not of a snapshot.
constexpr std::int32_t LiveSnapshot = -1;

// Tests presence alone, so "includePinState=false" switches the flag on just as "includePinState"
// does.
bool Has(const HttpParameters& parameters, const std::string& name)
{
    return FindQueryParameter(parameters, name) != parameters.end();
}

} // namespace PinningRestLocal

PinningRest::PinningRest(FileSystem* fileSystem, FileSystemExtended* fileSystemExtended,
                         ActorRef cache, std::chrono::milliseconds answerLimit)
    : fileSystem(fileSystem)
    , fileSystemExtended(fileSystemExtended)
    , cache(std::move(cache))
    , answerLimit(answerLimit)
{}

void PinningRest::HttpGet(const std::string&, const HttpHeaders&, const HttpParameters& parameters,
                          std::istream*, std::ostream* reply)
{
    // Has to be a named local: it covers the facade reads of both branches until the method
    // returns, while an unnamed temporary would be gone before the first read.
    const BoundedFacadeReads bounded;
    const auto entryPath = FindQueryParameter(parameters, "path");
    if (entryPath == parameters.end())
    {
        ListPinnedRoots(parameters, reply);
    }
    else
    {
        ReportPath(entryPath->second, parameters, reply);
    }
}

void PinningRest::HttpPut(const std::string& path, const HttpHeaders& headers,
                          const HttpParameters& parameters, std::istream* body, std::ostream* reply)
{
    const auto entryPath = FindQueryParameter(parameters, "path");
    // The return in this branch is needed, since the end iterator must not be dereferenced below.
    if (entryPath == parameters.end())
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    // Success writes no body; an exception from the facade passes through to whoever called the
    // handler.
    fileSystem->Pin(entryPath->second);
}

void PinningRest::HttpDelete(const std::string& path, const HttpHeaders& headers,
                             const HttpParameters& parameters, std::istream* body,
                             std::ostream* reply)
{
    const auto entryPath = FindQueryParameter(parameters, "path");
    if (entryPath == parameters.end())
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    fileSystem->Unpin(entryPath->second);
}

void PinningRest::ListPinnedRoots(const HttpParameters& parameters, std::ostream* reply)
{
    // Fetched once and used both for the state query and for the output loop, because a second
    // fetch could differ in length or order and break the match by index. Artificial entries can
    // be among the records, although they are no roots.
    const std::vector<PinnedEntryInfo> roots = fileSystemExtended->GetPinnedRootsInfo();
    const bool includePinState = PinningRestLocal::Has(parameters, "includePinState");
    const bool includeNonAccessible = PinningRestLocal::Has(parameters, "includeNonAccessible");
    std::vector<FsEntryState> states;
    if (includePinState)
    {
        // Every root is asked for, the hidden ones included, so that answer i belongs to root i.
        std::vector<boost::filesystem::path> paths;
        paths.reserve(roots.size());
        for (const PinnedEntryInfo& root : roots)
        {
            paths.emplace_back(root.path);
        }
        states = fileSystemExtended->GetEntriesState(paths);
    }
    Poco::JSON::Array::Ptr entries = new Poco::JSON::Array();
    for (std::size_t index = 0; index < roots.size(); ++index)
    {
        const PinnedEntryInfo& root = roots[index];
        const bool accessible = root.kind != PinnedEntryKind::NotAccessible;
        // Skipping happens here and not before the state query. With entries A, B and C and B not
        // accessible, B is left out, yet C still reads states[2].
        if (!accessible && !includeNonAccessible)
        {
            continue;
        }
        std::string state;
        // The order of the tests matters: an entry that is not accessible reads "Unknown" even
        // when the file system answered a state for it.
        if (!accessible)
        {
            state = UnknownState;
        }
        else if (!includePinState)
        {
            // Nothing was asked for here, so "Pinned" says only that the entry is listed, not that
            // its data has arrived. A client that needs the progress has to pass
            // "includePinState".
            state = EntryPinStateToString(EntryPinState::Pinned);
        }
        else if (index < states.size())
        {
            state = EntryPinStateToString(states[index].pinState);
        }
        else
        {
            // The file system answers no states until its dirty-paths cache is set up; claiming
            // "Pinned" then would tell the user the data is local when nobody knows.
            state = UnknownState;
        }
        // With false, Poco does not keep the insertion order but sorts the members by name:
        // "artificial", "id", "path", "state". The order of the calls below has no effect on the
        // output.
        Poco::JSON::Object::Ptr entry = new Poco::JSON::Object(false);
        entry->set("path", accessible ? root.path : std::string(InaccessiblePath));
        entry->set("state", state);
        // Reported for hidden entries too; their paths all read the same, so the id is what tells
        // two of them apart.
        entry->set("id", root.fileId.ToString());
        entry->set("artificial", root.kind == PinnedEntryKind::Artificial);
        entries->add(entry);
    }
    Poco::JSON::Object document(false);
    document.set("pinnedEntries", entries);
    document.stringify(*reply, PinningRestLocal::Indentation);
}

void PinningRest::ReportPath(const std::string& entryPath, const HttpParameters& parameters,
                             std::ostream* reply)
{
    Poco::JSON::Object document(false);
    document.set("pinned", fileSystem->IsPinned(entryPath));
    if (PinningRestLocal::Has(parameters, "pinnedPages"))
    {
        const FsEntry entry = fileSystem->GetEntry(entryPath, GetFlags::ResolvedOnly);
        // The cache is asked directly and not through the facade, so this wait carries its own
        // limit. A time-out throws before anything is streamed, and the client never gets a
        // document with "pinned" alone in place of the count it asked for.
        const std::uint64_t pages =
            AwaitAnswerWithin(answerLimit, PinningRestLocal::QueryPriority, cache,
                              &BlockStore::CacheControl::GetPinnedPages,
                              ExtendedObjectId(entry.fileId, PinningRestLocal::LiveSnapshot));
        document.set("pinnedPages", pages);
    }
    document.stringify(*reply, PinningRestLocal::Indentation);
}
