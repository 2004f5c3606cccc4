#pragma once

// A version 10 "ram" filespace made for the stand-in hub as the hub side makes one, with client
// pieces only: a hub of its own over an LMDB store, a client metadata store of the seed's writer
// node reaching the hub's "KeyStoreService" on the direct road, and on it a
// Config::ClientConfigManager logged in with the keys of the web-service fixture's member (the
// fixture's administrator) and a hub key pair made for the seed. The manager stores
// "FilespaceInit" ("filespaceVersion" 10, "encryptionMode" "encrypted", "serverRSAPublic") and
// "FilespaceConfig" ("objectStore" "ram", the bucket, the block size) through
// FileSystemInitHelper::NormalizeAndStoreParams; the access manager grants the root share to the
// administrator group under that group's key; the store is pushed to the hub, and the hub's store
// backed up into the seed folder beside the fixture, with the hub's private key:
//
//     <fixture stem>.seed-ram-v10/meta          the hub's store (LMDB)
//     <fixture stem>.seed-ram-v10/hub-key.pem   the hub's private key (PEM)
//
//     StandInWebService service;
//     const HubTest::SeedFolder seed = HubTest::SeedFilespace({service.FixtureFile()});
//     TestHub hub(HubTest::PrepareSeededHub(seed, scratch / "hub", tokenKeyFile));
//
// Blocks the calling thread, which must be outside every actor system. The process's filespace
// and key-stack versions are 10 and 3 while it runs, and as they were afterwards.

#include "Actors/ActorSystem.h"
#include "Common/BasicTypes/SecureString.h"
#include "Support/Hub/TestHub.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace HubTest {

// The node the seed writes as: far above the node indices the hub hands its clients (1 up), so
// that no client's modification versions meet the seed's.
inline constexpr std::uint32_t SeedWriterNode = 60000;
// The filespace-wide administrators' group.
inline constexpr const char* AdminGroupId = "00000000-0000-0000-0000-000000000001";

struct SeedFilespaceParams
{
    // The web-service stand-in's fixture (its "chain" and its "admins" group).
    std::filesystem::path fixtureFile;
    // The filespace; the fixture's first filespace when empty.
    std::string filespaceId;
    std::string bucketName = "bucket";
    // In KiB.
    std::uint64_t blockSizeKiB = 1024;
};

struct SeedFolder
{
    std::filesystem::path folder;
    std::string filespaceId;
};

// The keys of the fixture a seed is made with: the member's private key (PEM) and the workspace
// common key, as a login derives them, and the administrators' group's private key (PEM).
struct SeedFixtureKeys
{
    std::string filespaceId;
    SecureString memberKey;
    SecureString commonKey;
    SecureString adminKey;
};

// Reads them; the filespace is the fixture's first when `filespaceId` is empty. Throws
// std::runtime_error for an unreadable fixture or one without those keys.
SeedFixtureKeys ReadSeedFixture(const std::filesystem::path& fixtureFile,
                                const std::string& filespaceId = {});

// A client of the hub as the seed is one, on threads of its own: a client metadata store of
// `node` reaching the hub's "KeyStoreService" on the direct road (the hub's sessions must be
// open), a ClientConfigManager on it logged in with the fixture's member keys and the hub's public
// key, and an actor to run access-manager work on. The manager starts by fetching the settings
// from the hub. Stops everything in the reverse order.
class HubSettingsClient
{
public:
    HubSettingsClient(TestHub& hub, std::uint32_t node, const SeedFixtureKeys& keys,
                      const std::string& serverPublicKey,
                      const std::filesystem::path& configDirectory);
    ~HubSettingsClient();

    HubSettingsClient(const HubSettingsClient&) = delete;
    HubSettingsClient& operator=(const HubSettingsClient&) = delete;

    const ActorRef& ConfigManager() const { return m_configManager; }
    const ActorRef& Store() const { return m_store; }
    // Runs `body` on a fiber of the client's, where an access manager over the store may await.
    // Rethrows what it throws.
    void OnFiber(std::function<void()> body);
    // One synchronisation pass of the store: what it wrote goes to the hub.
    void Synchronize();

private:
    ActorSystem m_system;
    ActorRef m_proxy;
    ActorRef m_store;
    ActorRef m_configManager;
    ActorRef m_fiber;
};

// Makes the seed. Throws std::runtime_error when the seed folder exists already or the fixture
// lacks what the seed needs, and what the hub, the stores or the manager throw (the folder is
// then removed).
SeedFolder SeedFilespace(const SeedFilespaceParams& params);

// Copies the seed's store into `storeFolder` (which must not exist) and returns the options of a
// hub over it: the seed's filespace, version 10, the seed's hub key, the token key file given.
TestHubOptions PrepareSeededHub(const SeedFolder& seed, const std::filesystem::path& storeFolder,
                                const std::filesystem::path& tokenKeyFile);

} // namespace HubTest
