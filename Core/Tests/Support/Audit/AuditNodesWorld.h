#pragma once

// Nodes A and B of the stand-in hub world whose file-system actors keep their file records in
// one in-memory file store, A's: an entry one node made is whole on the other once that node's
// client store has pulled it, as on nodes whose file data lives with the filespace. Each node
// keeps its own client store, session and locking client, and its configuration manager is a
// client configuration manager on its client store (with the user's crypto configuration of the
// world), so that global settings one node stores reach the other with its next pull.
//
//     AuditTest::AuditNodesWorld world;
//     world.Synchronize(world.A());
//     world.Synchronize(world.B());   // B opens what A wrote, and has A's global settings

#include "ConfigManager/Client/ClientConfigManager.h"
#include "FileSystem/Client/ClientSettingsBuilder.h"
#include "FileSystem/Locking/TwoFsNodesWorld.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace AuditTest {

class AuditNodesWorld : public LockingClientTest::TwoFsNodesWorld
{
public:
    AuditNodesWorld()
    {
        // B's actor has served nothing yet: from here on it reads and writes A's store. What its
        // start told its own store (the prefetch and cache switches) the in-memory store ignores.
        LockingClientTest::FsNode& b = B();
        const ActorRef shared = A().fs.fileStore;
        b.fs.Inside(
            [&shared](FsActorTest::ProbedFileSystemActor& actor) { actor.fileStore = shared; });
        b.fs.fileStore = shared;
        for (LockingClientTest::FsNode* node : {&A(), &B()})
        {
            UseClientConfigManager(*node);
        }
    }

    // The file-system actors leave the client configuration managers before those stop, and
    // those leave the client stores before the nodes stop.
    ~AuditNodesWorld()
    {
        for (const auto& [node, manager] : managers)
        {
            StopWhileAllRun(node->fs.actor);
        }
        for (const auto& [node, manager] : managers)
        {
            StopWhileAllRun(manager);
        }
    }

private:
    // The node's file-system actor takes its settings from then on from a new client
    // configuration manager, which also becomes the node's configuration manager.
    void UseClientConfigManager(LockingClientTest::FsNode& node)
    {
        const std::filesystem::path directory = folder.Path() / ("node" + std::to_string(node.id));
        std::filesystem::create_directories(directory);
        auto params = std::make_shared<Config::ConfigManagerParams>();
        params->nodeId = NodeId(node.id);
        params->keyStackVersion = KeyStackVersion::V3;
        params->metaStore = node.fs.clientStore.actor;
        params->synchronizer = node.fs.clientStore.actor;
        params->userCrypto = FsActorTest::FixedUserCryptoConfig();
        params->configDirectory = directory.string();
        auto builder = std::make_unique<Config::ClientSettingsBuilder>();
        builder->RegisterDefinitionsForVersion(FilespaceVersion::V10);
        params->settingsBuilder = std::move(builder);
        TestActorSystem& system = node.system();
        const ActorRef manager =
            system.CreateActorOf(system.GetDefaultDispatcher(), "NodeConfigManager", [params] {
                return std::make_unique<Config::ClientConfigManager>(std::move(*params));
            });
        RunAll();
        if (manager->GetState() != ActorState::Running)
        {
            throw std::runtime_error("the client configuration manager did not start");
        }
        managers.emplace_back(&node, manager);
        node.fs.Inside([&manager](FsActorTest::ProbedFileSystemActor& actor) {
            actor.configManager = manager;
            actor.Reconfigure(CallActor(0, manager, &ConfigManagerBase::RegisterActorForTargets,
                                        std::string("FileSystem"),
                                        std::vector<std::string>{"FileSystem", "FilespaceConfig"}));
        });
        node.fs.configManager = manager;
    }

    void StopWhileAllRun(const ActorRef& actor)
    {
        if (actor && actor->GetState() != ActorState::Stopped)
        {
            actor->Tell(std::make_unique<StopMessage>(), nullptr);
            RunAll();
        }
    }

    std::vector<std::pair<LockingClientTest::FsNode*, ActorRef>> managers;
};

} // namespace AuditTest
