#pragma once

// Stand-ins around a pinning manager: a scripted tree as its path manager, a recording preload
// manager actor that answers through its mailbox (its waited calls can take virtual time), a
// configuration manager that can refuse writes, and an actor that owns the pinning manager and
// runs test code inside itself as one of its calls, so that the manager's waits suspend a fiber
// as in the file-system actor.

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Pinning/PinningManager.h"
#include "FileSystem/Pinning/PinningPathManager.h"
#include "FileSystem/Preloader/PreloadManagerBase.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/RecordingConfigManager.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace PinningTest {

// A tree of ids with names. Ids not added are unknown (InvalidKeyException); ids marked
// unreadable answer AuthorizationException to path and entry lookups.
class FakePinningPaths : public PinningPathManager
{
public:
    FakePinningPaths() { nodes[FileId::Root()] = {FileId(), ""}; }

    void Add(const FileId& parent, const FileId& id, const std::string& name)
    {
        nodes[id] = {parent, name};
    }
    void Remove(const FileId& id) { nodes.erase(id); }
    void MoveTo(const FileId& id, const FileId& parent, const std::string& name)
    {
        nodes.at(id) = {parent, name};
    }

    boost::filesystem::path GetEntryFullPath(const FileId& id) override
    {
        CheckReadable(id);
        std::string path;
        for (FileId at = id; !at.IsRoot(); at = GetParentId(at))
        {
            path = path.empty() ? At(at).name : At(at).name + "/" + path;
        }
        return path;
    }
    bool IsInSubtree(const FileId& ancestor, const FileId& id) override
    {
        if (id == ancestor || id.IsRoot())
        {
            return false;
        }
        for (FileId at = GetParentId(id);; at = GetParentId(at))
        {
            if (at == ancestor)
            {
                return true;
            }
            if (at.IsRoot())
            {
                return false;
            }
        }
    }
    FileId GetParentId(const FileId& id) override { return At(id).parent; }
    std::vector<FileId> GetSharedDirIds() override { return sharedDirs; }
    bool IsVirtualTreeActive() override { return virtualTree; }
    FsEntry GetEntryById(const FileId& id) override
    {
        CheckReadable(id);
        FsEntry entry;
        entry.fileId = id;
        entry.name = At(id).name;
        return entry;
    }

    std::set<FileId> unreadable;
    std::vector<FileId> sharedDirs;
    bool virtualTree = false;

private:
    struct Node
    {
        FileId parent;
        std::string name;
    };
    const Node& At(const FileId& id) const
    {
        const auto found = nodes.find(id);
        if (found == nodes.end())
        {
            THROW_EXCEPTION(InvalidKeyException());
        }
        return found->second;
    }
    void CheckReadable(const FileId& id) const
    {
        At(id);
        if (unreadable.count(id) != 0)
        {
            THROW_EXCEPTION(AuthorizationException());
        }
    }

    std::map<FileId, Node> nodes;
};

// Records every call as one line ("Start 1:10 pin", "StopAll", "RestartAll", "RestartRelated
// 1:10", "RestartParent 1:10", "StopSubtree 1:10", "States"); the awaited stops take
// `stopDelayMs` of virtual time. GetPreloadEntryStates answers `state` for every path.
class FakePinningPreloadManager : public CallableActor<PreloadManagerBase>
{
public:
    void StartPreload(const FileId& id, PreloadType type) override
    {
        calls.push_back("Start " + id.ToString() + " " + PreloadTypeToString(type));
    }
    void RestartParentPreloads(const FileId& id) override
    {
        calls.push_back("RestartParent " + id.ToString());
    }
    void RestartRelatedPreloaders(const FileId& id) override
    {
        calls.push_back("RestartRelated " + id.ToString());
    }
    void RestartAllRunningPreloads() override { calls.push_back("RestartAll"); }
    void StopPreload(const FileId& id) override { calls.push_back("Stop " + id.ToString()); }
    void StopAllPreloads() override
    {
        calls.push_back("StopAll");
        if (stopDelayMs > 0)
        {
            Sleep(stopDelayMs);
        }
    }
    void StopPreloadsInSubtree(const FileId& id) override
    {
        calls.push_back("StopSubtree " + id.ToString());
        if (stopDelayMs > 0)
        {
            Sleep(stopDelayMs);
        }
    }
    std::vector<PreloadEntryState>
    GetPreloadEntryStates(const std::vector<boost::filesystem::path>& paths) override
    {
        calls.push_back("States");
        return std::vector<PreloadEntryState>(paths.size(), state);
    }
    std::vector<PreloaderInfo> GetPreloaders(PreloadGroup) const override { return {}; }
    PreloadManagerPerformance GetPerformance() const override { return {}; }
    void RemoveFinishedPreloaders() override {}

    std::vector<std::string> calls;
    std::int64_t stopDelayMs = 0;
    PreloadEntryState state = PreloadEntryState::Done;
};

// Refuses every SetLocalConfig with InvalidArgumentException while `refuse` is set.
class RefusingConfigManager : public RecordingConfigManager
{
public:
    using RecordingConfigManager::RecordingConfigManager;

    void SetLocalConfig(const Config::SettingList& settings, CallerKind caller) override
    {
        if (refuse)
        {
            THROW_EXCEPTION(InvalidArgumentException("Setting refused"));
        }
        ++writes;
        RecordingConfigManager::SetLocalConfig(settings, caller);
    }

    bool refuse = false;
    int writes = 0;
};

class PinningHost
{
public:
    virtual ~PinningHost() = default;
    virtual void RunInside(std::function<void()> work) = 0;
};

// Owns the pinning manager over the scripted tree (not owned) and runs test code as its calls.
class PinningHostActor : public CallableActor<PinningHost>
{
public:
    PinningHostActor(ActorRef configManager, ActorRef metaStore, FakePinningPaths* paths,
                     const NodeKvHelper* keyBuilder = nullptr)
        : manager(std::make_unique<PinningManager>(std::move(configManager), paths, keyBuilder,
                                                   this, std::move(metaStore)))
    {}

    void RunInside(std::function<void()> work) override { work(); }

    std::unique_ptr<PinningManager> manager;
};

// The manager's stored roots as texts, in stored order; empty when never written.
inline std::vector<std::string> StoredRoots(const RecordingConfigManager& config)
{
    const auto found = config.sections.find(PinningManager::SettingSection);
    if (found != config.sections.end())
    {
        for (const Config::Setting& setting : found->second)
        {
            if (setting.name == PinningManager::SettingName)
            {
                return setting.AsMultiString();
            }
        }
    }
    return {};
}

} // namespace PinningTest
