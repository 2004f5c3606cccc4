#pragma once

// A stand-in for the "FileSystem" actor in tests of the code that calls it: it serves the
// file-system interfaces (FileSystem, FileSystemExtended, ExternalFiles, FileSystemControl) and,
// for every call, writes down the operation's name and its arguments as text, runs the action
// programmed for that operation (which may wait, advance a fake clock or throw anything), and
// answers with the result programmed for it (a default-constructed value otherwise).
//
//     auto fake = std::make_shared<FakeFileSystemActor>();   // or created through the system
//     fake->SetResult("FileExists", true);
//     fake->SetError("GetEntry", InvalidArgumentException("bad"));
//     fake->SetAction("Read", [] { std::this_thread::sleep_for(5ms); });
//     ... calls ...
//     EXPECT_EQ(fake->Calls()[0].op, "FileExists");
//
// Programming and reading are thread-safe: the actor runs on a dispatcher thread while the test
// programs and reads it from its own.

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"
#include "Common/FileSystem/FsEntryState.h"
#include "FileSystem/Client/Interfaces/ExternalFiles.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "FileSystem/Locking/FileLockingRecords.h"
#include "Metadata/DirReaderBase.h"
#include "Metadata/FileAttributeRecords.h"

#include <algorithm>
#include <any>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class FakeFileSystemActor final
    : public CallableActor<FileSystem, FileSystemExtended, ExternalFiles, FileSystemControl>
{
public:
    using path = boost::filesystem::path;

    // One call as it reached the actor.
    struct Call
    {
        std::string op;
        std::vector<std::string> args;
        // The thread that ran the call: the actor's dispatcher thread.
        std::thread::id thread;
    };

    // The answer of the next and every later call of `op` (the interface method's name).
    // REQUIRES: `value` has the method's result type (a std::bad_any_cast reaches the caller
    // otherwise).
    template <typename T>
    void SetResult(const std::string& op, T value)
    {
        std::lock_guard lock(m_mutex);
        m_results[op] = std::move(value);
    }

    // Computes the answer of every call of `op` from the call's recorded arguments; runs on the
    // actor's thread and takes precedence over SetResult.
    void SetAnswer(const std::string& op,
                   std::function<std::any(const std::vector<std::string>&)> answer)
    {
        std::lock_guard lock(m_mutex);
        m_answers[op] = std::move(answer);
    }

    // Runs before every call of `op` answers, on the actor's thread; what it throws is the
    // call's failure. Replaces an earlier action or error of `op`.
    void SetAction(const std::string& op, std::function<void()> action)
    {
        std::lock_guard lock(m_mutex);
        m_actions[op] = std::move(action);
    }

    // Every call of `op` throws a copy of `error`.
    template <typename E>
    void SetError(const std::string& op, E error)
    {
        SetAction(op, [error] { throw error; });
    }

    // Every call of `op` waits `delay` on the actor's thread before answering.
    void SetDelay(const std::string& op, std::chrono::milliseconds delay)
    {
        SetAction(op, [delay] { std::this_thread::sleep_for(delay); });
    }

    // Forgets the action (delay or error) of `op`.
    void ClearAction(const std::string& op)
    {
        std::lock_guard lock(m_mutex);
        m_actions.erase(op);
    }

    // The bytes that Read copies into the caller's buffer at its start (the buffer grows as its
    // kind allows); Read answers their number.
    void SetReadData(std::string data)
    {
        std::lock_guard lock(m_mutex);
        m_readData = std::move(data);
    }

    // Serves Read and Write from one file held in memory instead: Write copies the caller's bytes
    // to their offset (growing the file), Read copies from the offset as many bytes as the
    // caller's buffer holds and answers their number (0 at or beyond the end). Neither keeps a
    // copy for WrittenData; both are still recorded as calls.
    void ServeFromMemory(std::string initialContent)
    {
        std::lock_guard lock(m_mutex);
        m_memoryFile = std::move(initialContent);
    }

    // Serves the attribute operations from names and values held in memory, one set for every
    // path: SetAttribute keeps a copy of the caller's bytes, GetAttribute copies the value into
    // the caller's buffer (and empties the buffer for a missing name), RemoveAttribute drops the
    // name, ListAttributes lists names and sizes. Every result names `entryId`. The calls are
    // still recorded, and a programmed action or error runs before anything changes.
    void ServeAttributesFromMemory(const FileId& entryId)
    {
        std::lock_guard lock(m_mutex);
        m_attributeEntry = entryId;
    }

    // The record GetPerformance answers; it must outlive the calls. Without one GetPerformance
    // throws NotImplementedException.
    void SetPerformance(const FileSystemPerformance* performance)
    {
        std::lock_guard lock(m_mutex);
        m_performance = performance;
    }

    std::vector<Call> Calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // The names of the calls, in the order they reached the actor.
    std::vector<std::string> Ops() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> ops;
        for (const Call& call : m_calls)
        {
            ops.push_back(call.op);
        }
        return ops;
    }

    // The bytes Write found at the caller's range, per call, and where they were.
    struct Written
    {
        std::string bytes;
        const char* data = nullptr;
        std::uint64_t offset = 0;
    };
    std::vector<Written> WrittenData() const
    {
        std::lock_guard lock(m_mutex);
        return m_written;
    }

    // Where Read wrote, per call: the caller's buffer object.
    std::vector<const void*> ReadBuffers() const
    {
        std::lock_guard lock(m_mutex);
        return m_readBuffers;
    }

    void ClearCalls()
    {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
        m_written.clear();
        m_readBuffers.clear();
    }

    // FileSystem
    FsEntry GetEntry(const path& entryPath, GetFlags::Type flags) override
    {
        return Serve<FsEntry>("GetEntry", entryPath, flags);
    }
    FsEntry GetEntryById(const FileContext& context) override
    {
        // The link id and the snapshot as well: a lookup by id must fill both.
        return Serve<FsEntry>("GetEntryById", context, context.linkId, context.snapshotId);
    }
    FileHandle Create(const path& filePath, const LockingOptions& locking) override
    {
        return Serve<FileHandle>("Create", filePath, Text(locking));
    }
    FileHandle Open(const path& filePath, DesiredAccess::Type access, const LockingOptions& locking,
                    bool createIfMissing) override
    {
        return Serve<FileHandle>("Open", filePath, access, Text(locking), createIfMissing);
    }
    std::size_t Read(const FileContext& context, BasicMutableBuffer* buffer,
                     std::uint64_t offset) override
    {
        if (ServesFromMemory())
        {
            Serve<int>("Read", context, offset);
            std::lock_guard lock(m_mutex);
            if (offset >= m_memoryFile->size())
            {
                return 0;
            }
            const std::size_t count = std::min<std::size_t>(
                buffer->GetSize(), m_memoryFile->size() - static_cast<std::size_t>(offset));
            std::memcpy(buffer->GetData(), m_memoryFile->data() + offset, count);
            return count;
        }
        std::string data;
        {
            std::lock_guard lock(m_mutex);
            m_readBuffers.push_back(buffer);
            data = m_readData;
        }
        Serve<int>("Read", context, offset);
        if (!data.empty())
        {
            buffer->Copy(MemRange(data.data(), data.size()), 0, data.size());
        }
        return data.size();
    }
    void Write(const FileContext& context, MemRange data, std::uint64_t offset) override
    {
        if (ServesFromMemory())
        {
            Serve<void>("Write", context, data.GetSize(), offset);
            std::lock_guard lock(m_mutex);
            const std::size_t end = static_cast<std::size_t>(offset) + data.GetSize();
            if (m_memoryFile->size() < end)
            {
                m_memoryFile->resize(end);
            }
            std::memcpy(m_memoryFile->data() + offset, data.GetData(), data.GetSize());
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_written.push_back(
                Written{std::string(data.GetData(), data.GetSize()), data.GetData(), offset});
        }
        Serve<void>("Write", context, data.GetSize(), offset);
    }
    void Close(const FileHandle& handle) override { Serve<void>("Close", handle); }
    FileHandle CreateLink(const path& targetPath, const path& linkPath) override
    {
        return Serve<FileHandle>("CreateLink", targetPath, linkPath);
    }
    path ReadLink(const path& linkPath) override { return Serve<path>("ReadLink", linkPath); }
    void SetEndOfFile(const path& filePath, std::uint64_t size) override
    {
        Serve<void>("SetEndOfFile", filePath, size);
    }
    void SetEndOfFileById(const FileContext& context, std::uint64_t size) override
    {
        Serve<void>("SetEndOfFileById", context, size);
    }
    DeleteOutcome Delete(const path& entryPath) override
    {
        return Serve<DeleteOutcome>("Delete", entryPath);
    }
    void ValidateDelete(const path& entryPath, const FileId& id) override
    {
        Serve<void>("ValidateDelete", entryPath, id);
    }
    MoveOutcome Move(const path& sourcePath, const path& destinationPath, bool overwrite) override
    {
        return Serve<MoveOutcome>("Move", sourcePath, destinationPath, overwrite);
    }
    FileHandle CreateDir(const path& dirPath) override
    {
        return Serve<FileHandle>("CreateDir", dirPath);
    }
    DeleteOutcome DeleteDir(const path& dirPath) override
    {
        return Serve<DeleteOutcome>("DeleteDir", dirPath);
    }
    std::vector<FsEntry> ReadDir(const path& dirPath) override
    {
        return Serve<std::vector<FsEntry>>("ReadDir", dirPath);
    }
    ReadDirResult ReadDirPartial(const path& dirPath, Tuple continuation,
                                 std::uint64_t maxCount) override
    {
        return Serve<ReadDirResult>("ReadDirPartial", dirPath, continuation.GetSize(), maxCount);
    }
    bool IsDirEmpty(const path& dirPath) override { return Serve<bool>("IsDirEmpty", dirPath); }
    bool FileExists(const path& filePath) override { return Serve<bool>("FileExists", filePath); }
    bool DirExists(const path& dirPath) override { return Serve<bool>("DirExists", dirPath); }
    ListAttrResult ListAttributes(const path& entryPath) override
    {
        if (ServesAttributesFromMemory())
        {
            Serve<void>("ListAttributes", entryPath);
            std::lock_guard lock(m_mutex);
            ListAttrResult listed;
            for (const auto& [name, value] : m_attributes)
            {
                listed.push_back(ListAttrElem{name, value.size()});
            }
            return listed;
        }
        return Serve<ListAttrResult>("ListAttributes", entryPath);
    }
    ListAttrResult ListAttributesById(const FileContext& context) override
    {
        return Serve<ListAttrResult>("ListAttributesById", context);
    }
    GetAttrOutcome GetAttribute(const path& entryPath, const GetAttrParams& params,
                                MutableBuffer* value) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_readBuffers.push_back(value);
        }
        if (ServesAttributesFromMemory())
        {
            Serve<void>("GetAttribute", entryPath, params.name);
            std::lock_guard lock(m_mutex);
            value->Clear();
            const auto found = m_attributes.find(params.name);
            if (found == m_attributes.end())
            {
                return GetAttrOutcome{*m_attributeEntry, false};
            }
            if (!found->second.empty())
            {
                value->Copy(MemRange(found->second.data(), found->second.size()), 0,
                            found->second.size());
            }
            return GetAttrOutcome{*m_attributeEntry, true};
        }
        const auto outcome = Serve<GetAttrOutcome>("GetAttribute", entryPath, params.name);
        // As the file-system actor does for a missing attribute.
        if (!outcome.found)
        {
            value->Clear();
        }
        return outcome;
    }
    SetAttrResult SetAttribute(const path& entryPath, const SetAttrParams& params,
                               MemRange value) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_written.push_back(
                Written{std::string(value.GetData(), value.GetSize()), value.GetData(), 0});
        }
        if (ServesAttributesFromMemory())
        {
            Serve<void>("SetAttribute", entryPath, params.name, value.GetSize());
            std::lock_guard lock(m_mutex);
            const bool existed = m_attributes.count(params.name) != 0;
            m_attributes[params.name] = std::string(value.GetData(), value.GetSize());
            return SetAttrResult{*m_attributeEntry, existed};
        }
        return Serve<SetAttrResult>("SetAttribute", entryPath, params.name, value.GetSize());
    }
    void ValidateRemoveAttribute(const path& entryPath) override
    {
        Serve<void>("ValidateRemoveAttribute", entryPath);
    }
    RemoveAttrOutcome RemoveAttribute(const path& entryPath, const std::string& name) override
    {
        if (ServesAttributesFromMemory())
        {
            Serve<void>("RemoveAttribute", entryPath, name);
            std::lock_guard lock(m_mutex);
            return RemoveAttrOutcome{*m_attributeEntry, m_attributes.erase(name) != 0};
        }
        return Serve<RemoveAttrOutcome>("RemoveAttribute", entryPath, name);
    }
    FsSize GetSize() override { return Serve<FsSize>("GetSize"); }
    FsLimits GetLimits() override { return Serve<FsLimits>("GetLimits"); }
    FileSystemParams GetParams() override { return Serve<FileSystemParams>("GetParams"); }
    FsStats GetStatistics() override { return Serve<FsStats>("GetStatistics"); }
    void FlushAll() override { Serve<void>("FlushAll"); }
    void Flush(const FileHandle& handle) override { Serve<void>("Flush", handle); }
    PinningOutcome Pin(const path& entryPath) override
    {
        return Serve<PinningOutcome>("Pin", entryPath);
    }
    PinningOutcome Unpin(const path& entryPath) override
    {
        return Serve<PinningOutcome>("Unpin", entryPath);
    }
    bool IsPinned(const path& entryPath) override { return Serve<bool>("IsPinned", entryPath); }
    std::vector<FileId> GetPinnedRootIds() override
    {
        return Serve<std::vector<FileId>>("GetPinnedRootIds");
    }
    PreHydrationOutcome PreHydrate(const path& entryPath) override
    {
        return Serve<PreHydrationOutcome>("PreHydrate", entryPath);
    }
    void SyncAll() override { Serve<void>("SyncAll"); }
    void Sync(const std::vector<FileId>& ids) override
    {
        std::vector<std::string> texts;
        for (const FileId& id : ids)
        {
            texts.push_back(Text(id));
        }
        ServeArgs<void>("Sync", std::move(texts));
    }
    void SyncFolder(const FileId& folderId, SyncDirection direction) override
    {
        Serve<void>("SyncFolder", folderId, static_cast<std::uint32_t>(direction));
    }
    bool LockByteRange(const LockFileParams& params) override
    {
        return Serve<bool>("LockByteRange", params.handle, params.offset, params.length,
                           static_cast<std::uint32_t>(params.waitType),
                           static_cast<std::uint32_t>(params.lockType));
    }
    void UnlockByteRange(const UnlockFileParams& params) override
    {
        if (params.range)
        {
            Serve<void>("UnlockByteRange", params.handle, params.range->offset,
                        params.range->length);
            return;
        }
        Serve<void>("UnlockByteRange", params.handle, "all");
    }
    void SetUpdateTime(const path& entryPath, std::uint64_t time) override
    {
        Serve<void>("SetUpdateTime", entryPath, time);
    }
    void SetUpdateTimeById(const FileContext& context, std::uint64_t time) override
    {
        Serve<void>("SetUpdateTimeById", context, time);
    }
    void SetUnixOwner(const path& entryPath, const UnixPermissions::Owner& owner) override
    {
        Serve<void>("SetUnixOwner", entryPath, owner.userId, owner.groupId);
    }
    void SetUnixMode(const path& entryPath, std::uint32_t mode) override
    {
        Serve<void>("SetUnixMode", entryPath, mode);
    }
    void SetUnixModeById(const FileId& id, std::uint32_t mode) override
    {
        Serve<void>("SetUnixModeById", id, mode);
    }
    void SuspendSync() override { Serve<void>("SuspendSync"); }
    void ResumeSync() override { Serve<void>("ResumeSync"); }
    FileSystemPerformance GetPerformance() override
    {
        Serve<void>("GetPerformance");
        std::lock_guard lock(m_mutex);
        if (m_performance == nullptr)
        {
            throw NotImplementedException();
        }
        return *m_performance;
    }

    // FileSystemExtended
    path GetEntryPath(const FileId& id, std::uint32_t snapshotId) override
    {
        return Serve<path>("GetEntryPath", id, snapshotId);
    }
    bool IsInSubtree(const FileId& id, const FileId& subtreeRootId) override
    {
        return Serve<bool>("IsInSubtree", id, subtreeRootId);
    }
    FsEntry GetEntryByIdOptionallyDecrypted(const FileContext& context) override
    {
        return Serve<FsEntry>("GetEntryByIdOptionallyDecrypted", context);
    }
    FsEntry GetEntryWithParentIdHint(const GetEntryHintParams& params) override
    {
        return Serve<FsEntry>("GetEntryWithParentIdHint", params.parentId, params.entryId,
                              params.entryName, params.isNameEncrypted);
    }
    std::vector<FsEntryState> GetEntriesState(const std::vector<path>& paths) override
    {
        std::vector<std::string> texts;
        for (const path& each : paths)
        {
            texts.push_back(each.string());
        }
        return ServeArgs<std::vector<FsEntryState>>("GetEntriesState", std::move(texts));
    }
    std::vector<PinnedEntryInfo> GetPinnedRootsInfo() override
    {
        return Serve<std::vector<PinnedEntryInfo>>("GetPinnedRootsInfo");
    }
    std::vector<PreHydrationEntryInfo> GetPreHydrationRoots() override
    {
        return Serve<std::vector<PreHydrationEntryInfo>>("GetPreHydrationRoots");
    }
    FsEntryState::RemoteData GetRemoteUploadState(const path& filePath) override
    {
        return Serve<FsEntryState::RemoteData>("GetRemoteUploadState", filePath);
    }
    std::string GetDirectLink(const path& entryPath, std::int32_t linkVersion) override
    {
        return Serve<std::string>("GetDirectLink", entryPath, linkVersion);
    }
    bool IsExternalFile(const path& filePath, std::uint32_t snapshotId) override
    {
        return Serve<bool>("IsExternalFile", filePath, snapshotId);
    }

    // ExternalFiles
    // An absent size, metadata or checksum is recorded as "none".
    FileHandle
    CreateSingleObjectFile(const path& filePath, const std::string& dataStoreName,
                           const std::string& objectId,
                           const std::optional<SingleObjectFileMetadata>& metadata) override
    {
        return Serve<FileHandle>("CreateSingleObjectFile", filePath, dataStoreName, objectId,
                                 Text(metadata));
    }
    ExternalFileInfo GetExternalFileInfo(const path& filePath) override
    {
        return Serve<ExternalFileInfo>("GetExternalFileInfo", filePath);
    }
    FileHandle CreateHttpFile(const path& filePath, const std::string& url,
                              const std::optional<std::uint64_t>& size) override
    {
        return Serve<FileHandle>("CreateHttpFile", filePath, url, Text(size));
    }
    void UpdateHttpFileUrl(const path& filePath, const std::string& url,
                           const std::optional<std::uint64_t>& size) override
    {
        Serve<void>("UpdateHttpFileUrl", filePath, url, Text(size));
    }

    // FileSystemControl (const methods change only the record, under the mutex)
    ShareAccess::Access GetAccessData(const FileId& id) const override
    {
        return ServeConst<ShareAccess::Access>("GetAccessData", {Text(id)});
    }
    void ShareGranted(const FileId& id, const boost::uuids::uuid&) override
    {
        Serve<void>("ShareGranted", id);
    }
    void ShareRevoked(const FileId& id, const boost::uuids::uuid&, bool revoked) override
    {
        Serve<void>("ShareRevoked", id, revoked);
    }
    void SetCacheRunning(bool running) override { Serve<void>("SetCacheRunning", running); }
    MountOptions GetMountOptions() const override
    {
        return ServeConst<MountOptions>("GetMountOptions", {});
    }
    void OnRootPointSet(const std::string& rootPoint) override
    {
        Serve<void>("OnRootPointSet", rootPoint);
    }
    void OnMounted(const MountOptions&) override { Serve<void>("OnMounted"); }
    void OnUnmounted(const std::optional<MountError>&) override { Serve<void>("OnUnmounted"); }
    void SetObjectStoreConnected(bool connected) override
    {
        Serve<void>("SetObjectStoreConnected", connected);
    }
    bool IsObjectStoreConnected() const override
    {
        return ServeConst<bool>("IsObjectStoreConnected", {});
    }
    bool IsVirtualRoot() const override { return ServeConst<bool>("IsVirtualRoot", {}); }
    void PurgeSubtree(const path& rootPath) override { Serve<void>("PurgeSubtree", rootPath); }
    void PurgeSubtreeById(const FileId& rootId, const FileId& parentId) override
    {
        Serve<void>("PurgeSubtreeById", rootId, parentId);
    }
    void RegisterRootPointObserver(const RootPointChangedEvent::Handler& handler) override
    {
        {
            // As the real actor: one observer is kept once, found by its pointer.
            std::lock_guard lock(m_mutex);
            if (std::find(m_rootPointObservers.begin(), m_rootPointObservers.end(), handler) ==
                m_rootPointObservers.end())
            {
                m_rootPointObservers.push_back(handler);
            }
        }
        Serve<void>("RegisterRootPointObserver");
    }
    void DeregisterRootPointObserver(const RootPointChangedEvent::Handler& handler) override
    {
        {
            std::lock_guard lock(m_mutex);
            std::erase(m_rootPointObservers, handler);
        }
        Serve<void>("DeregisterRootPointObserver");
    }
    void InitPinningManager(ActorRefWeak) override { Serve<void>("InitPinningManager"); }
    void InitPreHydrationManager(ActorRefWeak) override { Serve<void>("InitPreHydrationManager"); }

    // The handlers registered through RegisterRootPointObserver and not deregistered, in order.
    std::vector<RootPointChangedEvent::Handler> RootPointObservers() const
    {
        std::lock_guard lock(m_mutex);
        return m_rootPointObservers;
    }

private:
    bool ServesFromMemory() const
    {
        std::lock_guard lock(m_mutex);
        return m_memoryFile.has_value();
    }

    bool ServesAttributesFromMemory() const
    {
        std::lock_guard lock(m_mutex);
        return m_attributeEntry.has_value();
    }

    static std::string Text(const path& value) { return value.string(); }
    static std::string Text(const std::string& value) { return value; }
    static std::string Text(const char* value) { return value; }
    static std::string Text(bool value) { return value ? "true" : "false"; }
    static std::string Text(const FileId& id) { return id.ToString(); }
    static std::string Text(const FileContext& context) { return context.fileId.ToString(); }
    static std::string Text(const FileHandle& handle)
    {
        return handle.fileId.ToString() + "#" + std::to_string(handle.handleNumber);
    }
    static std::string Text(const std::optional<std::uint64_t>& size)
    {
        return size ? std::to_string(*size) : "none";
    }
    static std::string Text(const std::optional<std::string>& text)
    {
        return text ? *text : "none";
    }
    static std::string Text(const std::optional<SingleObjectFileMetadata>& metadata)
    {
        return metadata ? Text(metadata->size) + "," + Text(metadata->checksum) : "none";
    }
    static std::string Text(const LockingOptions& locking)
    {
        return std::to_string(static_cast<int>(locking.lockType)) + "," + locking.programPath +
               "," + Text(locking.lockOnOpen);
    }
    template <typename Number>
    requires std::is_arithmetic_v<Number>
    static std::string Text(Number value) { return std::to_string(value); }

    template <typename R, typename... Args>
    R Serve(const std::string& op, const Args&... args)
    {
        return ServeArgs<R>(op, std::vector<std::string>{Text(args)...});
    }

    template <typename R>
    R ServeConst(const std::string& op, std::vector<std::string> args) const
    {
        return const_cast<FakeFileSystemActor*>(this)->ServeArgs<R>(op, std::move(args));
    }

    template <typename R>
    R ServeArgs(const std::string& op, std::vector<std::string> args)
    {
        std::function<void()> action;
        std::function<std::any(const std::vector<std::string>&)> answer;
        std::optional<std::any> result;
        {
            std::lock_guard lock(m_mutex);
            if (auto found = m_answers.find(op); found != m_answers.end())
            {
                answer = found->second;
                result = answer(args);
            }
            m_calls.push_back(Call{op, std::move(args), std::this_thread::get_id()});
            if (auto found = m_actions.find(op); found != m_actions.end())
            {
                action = found->second;
            }
            if (auto found = m_results.find(op); !answer && found != m_results.end())
            {
                result = found->second;
            }
        }
        if (action)
        {
            action();
        }
        if constexpr (!std::is_void_v<R>)
        {
            return result.has_value() ? std::any_cast<R>(*result) : R{};
        }
    }

    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::map<std::string, std::function<void()>> m_actions;
    std::map<std::string, std::any> m_results;
    std::map<std::string, std::function<std::any(const std::vector<std::string>&)>> m_answers;
    std::vector<Written> m_written;
    std::vector<const void*> m_readBuffers;
    std::vector<RootPointChangedEvent::Handler> m_rootPointObservers;
    std::string m_readData;
    std::optional<std::string> m_memoryFile;
    std::optional<FileId> m_attributeEntry;
    std::map<std::string, std::string> m_attributes;
    const FileSystemPerformance* m_performance = nullptr;
};
