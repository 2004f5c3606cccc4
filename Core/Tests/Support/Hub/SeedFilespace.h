#pragma once

// A filespace made for the stand-in hub as the hub side makes one, with client pieces only: a hub
// of its own over an LMDB store, a client metadata store of the seed's writer node reaching the
// hub's "KeyStoreService" (on the direct road or over loopback TLS), and on it a
// Config::ClientConfigManager logged in with the keys of the web-service fixture's member (the
// fixture's administrator) and a hub key pair made for the seed. It stores the hub key's public
// half as "FilespaceInit" "serverRSAPublic". A version 6 filespace is then initialised by its
// first client, as the daemon does it (a FileSystemClient on the initialisation road, the open
// session policy, FileSystemClient::InitializeFileSystem with the root user's password
// SeedRootPassword, which also stores the initial settings). For version 10 the manager
// stores "FilespaceInit" ("filespaceVersion", "encryptionMode" "encrypted", "serverRSAPublic")
// and "FilespaceConfig" (the object store, the bucket, the block size and, for S3 and Azure, the
// endpoint, the prefix and the credentials as a client stores them) through
// FileSystemInitHelper::NormalizeAndStoreParams, and the access manager grants the root share to
// the administrators' group under that group's key. An S3 or Azure seed then proves its bucket as
// an initialisation does (FileSystemInitHelper::CreateBucket, on a store built from what was
// stored). The store is pushed to the hub and the hub's store backed up into the seed folder,
// beside a copy of the fixture and the hub's key pair:
//
//     <folder>/store/meta                 the hub's store (LMDB): serve a copy with --store lmdb:
//     <folder>/hub-key.pem                the hub's private key (PEM), for --server-key
//     <folder>/hub-public.pem             its public key, as "serverRSAPublic" holds it
//     <folder>/web-service-fixture.json   the fixture, for the web-service stand-in's --fixture-in
//     <folder>/seed.json                  {"filespaceId", "filespaceVersion", "keyStack",
//                                          "storeType", "bucketName"[, "rootPassword"]}
//
//     StandInWebService service;
//     const HubTest::SeedFolder seed = HubTest::SeedFilespace({service.FixtureFile()});
//     TestHub hub(HubTest::PrepareSeededHub(seed, scratch / "hub", tokenKeyFile));
//
// Blocks the calling thread, which must be outside every actor system. The process's filespace
// and key-stack versions are the seed's while it runs, and as they were afterwards.

#include "Actors/ActorSystem.h"
#include "Actors/TcpTransport/TcpActorTransport.h"
#include "Common/BasicTypes/SecureString.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Hub/TestHub.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace HubTest {

// The node the seed writes as: far above the node indices the hub hands its clients (1 up), so
// that no client's modification versions meet the seed's.
inline constexpr std::uint32_t SeedWriterNode = 60000;
// The filespace-wide administrators' group.
inline constexpr const char* AdminGroupId = "00000000-0000-0000-0000-000000000001";
// The password of a version 6 seed's root user, which its clients log in with.
inline constexpr const char* SeedRootPassword = "Seeded-r00t-Pa55word!";

// How the seed's client reaches its hub: the "actor.direct" road, or loopback TLS with a
// throw-away CA of its own.
enum class SeedRoad
{
    Direct,
    Tls,
};

struct SeedFilespaceParams
{
    // The web-service stand-in's fixture (its "chain" and its "admins" group).
    std::filesystem::path fixtureFile;
    // The filespace; the fixture's first filespace when empty.
    std::string filespaceId;
    // The seed folder, which must not exist; empty: "<fixture stem>.seed-<store type>-v<version>"
    // beside the fixture.
    std::filesystem::path folder;
    // 6 or 10.
    FilespaceVersion version = FilespaceVersion::V10;
    // "ram", "s3" or "azure".
    std::string storeType = "ram";
    std::string bucketName = "bucket";
    // S3 and Azure only, where the endpoint and both credentials are required: the endpoint as
    // "[http://|https://]host[:port]" (https when no scheme is given; for Azure the account
    // endpoint's suffix), the prefix of the filespace's objects, the credentials (for Azure the
    // account name and key).
    std::string endpoint;
    std::string objectPrefix;
    std::string accessKeyId;
    std::string secretKey;
    // In KiB.
    std::uint64_t blockSizeKiB = 1024;
    SeedRoad road = SeedRoad::Direct;
    // Version 10 only: when set, the filespace-wide "DataCache.Size" (MiB) its nodes start their
    // data cache with, so that a test's nodes do not take the default's page file of hundreds
    // of MiB each.
    std::optional<std::uint32_t> cacheSizeMiB;
};

struct SeedFolder
{
    std::filesystem::path folder;
    std::string filespaceId;
    FilespaceVersion version = FilespaceVersion::V10;
    std::string storeType;
    // Version 6: the root user's password; empty otherwise.
    std::string rootPassword;

    std::filesystem::path StoreFolder() const { return folder / "store"; }
    std::filesystem::path ServerKeyFile() const { return folder / "hub-key.pem"; }
    std::filesystem::path ServerPublicKeyFile() const { return folder / "hub-public.pem"; }
    std::filesystem::path FixtureFile() const { return folder / "web-service-fixture.json"; }
};

// The seed made earlier in `folder` (by SeedFilespace or the "seed" command), from its
// "seed.json". Throws std::runtime_error for a folder that holds no whole seed.
SeedFolder ReadSeedFolder(const std::filesystem::path& folder);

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

// Writes the token key the web-service fixture carries (its "tokenKey") as "<folder>/token.key",
// for the hub that serves a seed beside the stand-in serving that fixture; returns the file.
// Throws std::runtime_error for a fixture without one.
std::filesystem::path WriteFixtureTokenKey(const std::filesystem::path& fixtureFile,
                                           const std::filesystem::path& folder);

// A client of the hub as the seed is one, on threads of its own: a client metadata store of
// `node` reaching the hub's "KeyStoreService" on the road (the hub's sessions must be open; over
// TLS the hub is made to listen), a ClientConfigManager on it logged in with the fixture's member
// keys and the hub's public key at the process's filespace version, and an actor to run
// access-manager work on. The manager starts by fetching the settings from the hub. Stops
// everything in the reverse order.
class HubSettingsClient
{
public:
    HubSettingsClient(TestHub& hub, std::uint32_t node, const SeedFixtureKeys& keys,
                      const std::string& serverPublicKey,
                      const std::filesystem::path& configDirectory,
                      SeedRoad road = SeedRoad::Direct);
    ~HubSettingsClient();

    HubSettingsClient(const HubSettingsClient&) = delete;
    HubSettingsClient& operator=(const HubSettingsClient&) = delete;

    ActorSystem& System() { return m_system; }
    const ActorRef& ConfigManager() const { return m_configManager; }
    const ActorRef& Store() const { return m_store; }
    // Runs `body` on a fiber of the client's, where an access manager over the store may await.
    // Rethrows what it throws.
    void OnFiber(std::function<void()> body);
    // One synchronisation pass of the store: what it wrote goes to the hub.
    void Synchronize();

private:
    std::unique_ptr<HubTestCertificates> m_certificates;
    ActorSystem m_system;
    std::shared_ptr<TcpActorTransport> m_transport;
    ActorRef m_proxy;
    ActorRef m_store;
    ActorRef m_configManager;
    ActorRef m_fiber;
};

// Makes the seed. It is built in a folder of its own beside the seed folder and moved there whole
// at the end, so a failure leaves neither half a seed nor anything in place of one. Throws
// std::invalid_argument for parameters no seed is made of (another version or store type, an
// existing seed folder: it stays as it was), std::runtime_error when the fixture lacks what the
// seed needs, and what the hub, the stores or the manager throw.
SeedFolder SeedFilespace(const SeedFilespaceParams& params);

// Copies the seed's store into `storeFolder` (which must not exist) and returns the options of a
// hub over it: the seed's filespace and version, the seed's hub key, the token key file given.
TestHubOptions PrepareSeededHub(const SeedFolder& seed, const std::filesystem::path& storeFolder,
                                const std::filesystem::path& tokenKeyFile);

} // namespace HubTest
