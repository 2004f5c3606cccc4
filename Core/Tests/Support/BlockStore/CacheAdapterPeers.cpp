/*
 * Serves the cache's calls from in-memory state and logs them, so that a test can check what was
 * asked and steer the answers. The scheduler part hands its current value to a handler on
 * registration and passes later changes to the handlers it keeps. The file-node operations share
 * one path: Record appends the call, Finish throws a queued failure or waits for a release, and
 * then the operation does its own work on the maps, if it has any. The observer part just appends
 * what it hears.
 */
#include "Support/BlockStore/CacheAdapterPeers.h"

#include "Common/BasicTypes/Exceptions.h"

#include <algorithm>

namespace BlockStoreTest {

void StandInScheduler::AddConnectionHandler(ConnectionHandler handler)
{
    calls.push_back("AddConnectionHandler");
    // A null handler is not called, but it is still passed on to the handler list.
    if (handler)
    {
        handler->Handle(connected);
    }
    connectionHandlers.Add(std::move(handler));
}

void StandInScheduler::RemoveConnectionHandler(ConnectionHandler handler)
{
    calls.push_back("RemoveConnectionHandler");
    connectionHandlers.Remove(handler);
}

void StandInScheduler::AddGetWindowHandler(WindowHandler handler)
{
    calls.push_back("AddGetWindowHandler");
    if (handler)
    {
        handler->Handle(getLimit);
    }
    getHandlers.Add(std::move(handler));
}

void StandInScheduler::RemoveGetWindowHandler(WindowHandler handler)
{
    calls.push_back("RemoveGetWindowHandler");
    getHandlers.Remove(handler);
}

void StandInScheduler::AddPutWindowHandler(WindowHandler handler)
{
    calls.push_back("AddPutWindowHandler");
    if (handler)
    {
        handler->Handle(putLimit);
    }
    putHandlers.Add(std::move(handler));
}

void StandInScheduler::RemovePutWindowHandler(WindowHandler handler)
{
    calls.push_back("RemovePutWindowHandler");
    putHandlers.Remove(handler);
}

void StandInScheduler::SetPutLimit(std::uint32_t limit)
{
    // Stored before the handlers are told, so that one registering during the notification starts
    // from the new limit.
    putLimit = limit;
    putHandlers.Notify(limit);
}

void StandInScheduler::SetGetLimit(std::uint32_t limit)
{
    getLimit = limit;
    getHandlers.Notify(limit);
}

void StandInScheduler::SetConnected(bool value)
{
    connected = value;
    connectionHandlers.Notify(value);
}

bool RecordingFileNodes::GetFileMetadata(const INodeId& id, FileMetadata* metadata)
{
    Record("GetFileMetadata", id);
    // A call that fails here leaves the maps as they were, though it stays in the log; a held one
    // sees the maps as they are once it is released, not as they were on arrival.
    Finish("GetFileMetadata");
    const auto found = global.find(id);
    if (found == global.end())
    {
        return false;
    }
    if (metadata != nullptr)
    {
        // The local record, where there is one, hides the global one. A file with a local record
        // but no global one counts as unknown.
        const auto own = local.find(id);
        *metadata = own != local.end() ? own->second : found->second;
    }
    return true;
}

void RecordingFileNodes::Create(const FileId& id)
{
    Record("Create", id);
    Finish("Create");
    // Creating a known file again keeps its present record, whereas CreateFromMetadata overwrites
    // it.
    global.try_emplace(id);
}

void RecordingFileNodes::AddCreation(const FileId& id, std::shared_ptr<TupleWriteBatch>)
{
    Record("AddCreation", id);
    Finish("AddCreation");
    // The batch is ignored: the file is known as soon as this call ends, whether or not the batch
    // is ever written.
    global.try_emplace(id);
}

void RecordingFileNodes::Delete(const FileId& id)
{
    Record("Delete", id);
    Finish("Delete");
    global.erase(id);
    local.erase(id);
}

void RecordingFileNodes::CreateFromMetadata(const FileId& id, const FileMetadata& metadata,
                                            const ObjectLayout::BasePointer&)
{
    Record("CreateFromMetadata", id);
    Finish("CreateFromMetadata");
    global.insert_or_assign(id, metadata);
}

void RecordingFileNodes::InvalidateCache(const VecINodeIds& ids)
{
    // The reference points into `calls` and is good just until the next call is appended, so the
    // ids are filled in before Finish, which may wait while further calls arrive.
    Record("InvalidateCache").ids = ids;
    Finish("InvalidateCache");
}

void RecordingFileNodes::UpdateLocalMetadata(const INodeId& id,
                                             const FileMetadataOperation& operation)
{
    Record("UpdateLocalMetadata", id).change = operation;
    Finish("UpdateLocalMetadata");
    // Checked after Finish, so a failure queued by the test wins over the one for an unknown file.
    RequireKnown(id);
    if (operation.truncate)
    {
        THROW_EXCEPTION(InvalidArgumentException("A truncation has no local record"));
    }
    // The first local update starts from a copy of the global record; later ones build on that
    // copy, so global updates made in between do not show in it until ClearLocalMetadata drops it.
    auto [record, added] = local.try_emplace(id, global.at(id));
    operation.ApplyToLocal(record->second);
}

void RecordingFileNodes::UpdateGlobalMetadata(const INodeId& id,
                                              const FileMetadataOperation& operation)
{
    Record("UpdateGlobalMetadata", id).change = operation;
    Finish("UpdateGlobalMetadata");
    RequireKnown(id);
    operation.ApplyToGlobal(global.at(id));
}

void RecordingFileNodes::ClearLocalMetadata()
{
    Record("ClearLocalMetadata");
    Finish("ClearLocalMetadata");
    local.clear();
}

bool RecordingFileNodes::IsCached(const INodeId& id)
{
    Record("IsCached", id);
    Finish("IsCached");
    return false;
}

std::vector<FileNodeCall> RecordingFileNodes::CallsOf(const std::string& operation) const
{
    std::vector<FileNodeCall> found;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(found),
                 [&](const FileNodeCall& call) { return call.operation == operation; });
    return found;
}

void RecordingFileNodes::Release(std::size_t position)
{
    // at() throws before anything is changed when the position is out of range. Later entries move
    // down by one: after Release(0), the call that was at 1 is at 0.
    auto signal = held.at(position);
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(position));
    signal->NotifyOne();
}

void RecordingFileNodes::ReleaseAll()
{
    while (!held.empty())
    {
        Release(0);
    }
}

FileNodeCall& RecordingFileNodes::Record(const std::string& operation, const FileId& id)
{
    FileNodeCall call;
    call.operation = operation;
    call.priority = GetCurrentPriority();
    call.id = id;
    calls.push_back(std::move(call));
    return calls.back();
}

// Queued failures are used up one per call, oldest first, and a failing call is not held. With two
// failures queued for "Create" and "Create" in `holdOperations`, the first two calls throw and the
// third waits. Taking a name out of `holdOperations` does not let go of calls already waiting;
// Release does that.
void RecordingFileNodes::Finish(const std::string& operation)
{
    auto queued = failures.find(operation);
    if (queued != failures.end() && !queued->second.empty())
    {
        const std::exception_ptr error = queued->second.front();
        queued->second.erase(queued->second.begin());
        std::rethrow_exception(error);
    }
    if (holdOperations.count(operation) != 0)
    {
        // Shared with `held`, so the signal outlives its removal there by Release while this call
        // is still waking up.
        auto signal = std::make_shared<CompletionSignal>();
        held.push_back(signal);
        signal->Await();
    }
}

void RecordingFileNodes::RequireKnown(const FileId& id) const
{
    if (global.count(id) == 0)
    {
        THROW_EXCEPTION(InvalidKeyException("No file " + id.ToString()));
    }
}

void RecordingObserver::OnFileDirty(const FileId& id)
{
    calls.push_back({"OnFileDirty", id, GetCurrentPriority()});
}

void RecordingObserver::OnFileClean(const FileId& id)
{
    calls.push_back({"OnFileClean", id, GetCurrentPriority()});
}

void RecordingObserver::OnFileUnpinned(const FileId& id)
{
    calls.push_back({"OnFileUnpinned", id, GetCurrentPriority()});
}

void RecordingObserver::OnAllUnpinned()
{
    // No single file is meant, so the entry carries a default FileId, and FilesOf("OnAllUnpinned")
    // returns one such id per notification.
    calls.push_back({"OnAllUnpinned", FileId(), GetCurrentPriority()});
}

std::vector<FileId> RecordingObserver::FilesOf(const std::string& operation) const
{
    std::vector<FileId> files;
    for (const auto& call : calls)
    {
        if (call.operation == operation)
        {
            files.push_back(call.id);
        }
    }
    return files;
}

} // namespace BlockStoreTest
