#pragma once

// A stand-in hub in the test's process: its services ("SessionService" and "EchoService",
// HubServices.h; "AuthService", HubAuthService.h; "PrincipalManagerService",
// HubPrincipalService.h; and the others below) run as the root actors "<filespace id>/<service>"
// of an actor system that the hub owns or that the test lends it (a TestActorSystem, for the
// virtual clock), so that a frame's target path "/<filespace id>/<service>" names them. Clients
// reach them over the "actor.direct" road (AttachDirect); the fault rules, the counters and the
// sessions are the test's to set and read.
//
//     TestHubOptions options;
//     options.tokenKeyFile = keyFile;
//     TestHub hub(options, system);
//     hub.AttachDirect(system, true);
//     ActorRef service = system.GetActor(hub.DirectAddress(HubTest::SessionServiceName));
//     hub.Faults().Add("fail SessionService.LOGIN*1 6 go away");

#include "Actors/ActorRef.h"
#include "Actors/ActorSystem.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Support/Hub/HubAtomicCounterService.h"
#include "Support/Hub/HubAuthService.h"
#include "Support/Hub/HubCounters.h"
#include "Support/Hub/HubEpochService.h"
#include "Support/Hub/HubFaults.h"
#include "Support/Hub/HubFileLocks.h"
#include "Support/Hub/HubKeyRangeLockService.h"
#include "Support/Hub/HubKeyStore.h"
#include "Support/Hub/HubKeyStoreV3.h"
#include "Support/Hub/HubPrincipalService.h"
#include "Support/Hub/HubRendezvousService.h"
#include "Support/Hub/HubServices.h"
#include "Support/Hub/HubSessions.h"
#include "Support/Hub/HubSnapshotService.h"
#include "Support/Hub/HubTimeSyncService.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TestHubOptions
{
    std::string filespaceId = "5d1e0a52-7c3b-4f0e-9a57-2f4b8f7c1d10";
    std::string filespaceName = "hub";
    // The key-stack version the services serve, which decides the client versions they accept.
    // Key stack 1 is a version-3 filespace: "KeyStoreService" is then the version-3 service over
    // the hub's version-3 store (HubKeyStoreServiceV3.h, HubKeyStoreV3.h), and the snapshots are
    // that store's records.
    std::uint16_t version = 3;
    // Sessions open: requests need no session token.
    bool openSession = false;
    // The HMAC key of the login tokens (HubJwt.h).
    std::filesystem::path tokenKeyFile;
    // How long a session lasts; absent: for ever.
    std::optional<std::chrono::milliseconds> sessionLifetime;
    // The users of "AuthService", besides those of `usersFile` (ReadHubUsers; empty: none).
    // Only the file reaches the hub's process.
    std::vector<HubTest::HubUserSpec> users;
    std::filesystem::path usersFile;
    HubTest::HubTokenLifetimes tokenLifetimes;
    // A second name under which "RendezvousService" finds the hub's registration; none when
    // empty.
    std::string domain;
    // Where the metadata store of "KeyStoreService" and the epoch table are kept (HubKeyStore.h;
    // the version-3 store in its "v3" folder); empty: in memory.
    std::filesystem::path storeFolder;
    // How long a node's client locks of files outlive its last file-lock call (HubFileLocks.h).
    std::chrono::milliseconds fileLockLease = HubTest::DefaultFileLockLease;
    // The layout of the directory entries whose backward records the hub keeps (HubPathIndex.h);
    // Unknown: the process's filespace version once the first entry arrives.
    FilespaceVersion filespaceVersion = FilespaceVersion::Unknown;
    // The records a page of "PrincipalManagerService" holds at most (HubPrincipalService.h).
    std::uint32_t principalPageSize = HubTest::DefaultPrincipalPageSize;
    // The PEM private key of the hub's key pair, whose public half the filespace's settings
    // carry; "AuthService" reads the clients' SCRAM records with it. Empty: it reads none.
    std::filesystem::path serverKeyFile;
};

namespace HubTest {
class HubDirectLink;
class HubListener;
} // namespace HubTest
struct CertificateFiles;
class RSACryptoBase;

class TestHub
{
public:
    // On an actor system of its own (two threads). Throws std::runtime_error for an unreadable
    // or empty token key file or a bad users file, std::invalid_argument for a user given twice.
    explicit TestHub(TestHubOptions options);
    // On the test's system, which must outlive the hub.
    TestHub(TestHubOptions options, ActorSystem& system);
    // Stops the services and cuts every direct road.
    ~TestHub();

    TestHub(const TestHub&) = delete;
    TestHub& operator=(const TestHub&) = delete;

    const TestHubOptions& Options() const { return m_options; }
    ActorSystem& System() { return *m_system; }

    // Registers the "actor.direct" road to this hub in the client's system (replacing an earlier
    // one); in wire mode every message crosses it as its bytes.
    void AttachDirect(ActorSystem& client, bool wire);
    // "actor.direct://local/<filespace id>/<service>".
    std::string DirectAddress(const std::string& service) const;
    // "<filespace id>/<service>", the service's root actor.
    std::string ActorName(const std::string& service) const;

    // Serves the hub over TLS on `address` ("127.0.0.1:0": any free port) with the hub's
    // certificate, for the server name ServerName(); returns the port. Throws when it cannot
    // listen, or when it listens already (std::logic_error).
    std::uint16_t Listen(const std::string& address, const CertificateFiles& certificate);
    // The listener, once Listen has run; null before.
    HubTest::HubListener* Listener() { return m_listener.get(); }
    // "<filespace name>.<hub domain suffix>".
    std::string ServerName() const;

    HubTest::FaultTable& Faults() { return *m_faults; }
    HubTest::HubCounters& Counters() { return *m_counters; }
    HubTest::HubSessionTable& Sessions() { return *m_sessions; }
    // The registrations of "RendezvousService" (HubRendezvousService.h), the root actor of its
    // bare name; Listen makes the listener the data endpoint of the hub's own.
    HubTest::HubRendezvousTable& Rendezvous() { return *m_rendezvous; }
    HubTest::HubCounterTable& AtomicCounters() { return *m_atomicCounters; }
    // The chains of "EpochService" (HubEpochService.h), kept across a restart of the services.
    HubTest::HubEpochTable& Epochs() { return *m_epochs; }
    // The clock "TimeSyncService" answers.
    HubTest::HubClock& Clock() { return *m_clock; }
    // The snapshots of "SnapshotService" (HubSnapshotService.h): the snapshot records of the
    // hub's store, kept across a restart of the services. On key stack 1 that is the version-3
    // store, whose sync time is the hub's current time; on every other key stack the version-10
    // store (KeyStore()), whose hub time (node 0's counter) is; stored in the form of the served
    // filespace version (the newest when none is given).
    HubTest::HubSnapshotTable& Snapshots() { return *m_snapshots; }
    // The claims of "KeyRangeLockingService" (HubKeyRangeLockService.h), kept across a restart of
    // the services.
    HubTest::HubKeyRangeLockTable& KeyRangeLocks() { return *m_keyRangeLocks; }
    // The client locks of files of "KeyStoreService" (HubFileLocks.h), kept across a restart of
    // the services, and the lease their calls give from now on.
    HubTest::HubFileLockTable& FileLocks() { return *m_fileLocks; }
    void SetFileLockLease(std::chrono::milliseconds lease) { m_fileLocks->SetLease(lease); }
    // The metadata store of "KeyStoreService" and what its "GetVersion" answers.
    HubTest::HubKeyStore& KeyStore() { return *m_keyStore; }
    HubTest::HubVersionAnswer& VersionAnswer() { return *m_versionAnswer; }
    // The version-3 store of key stack 1; null on every other key stack.
    HubTest::HubKeyStoreV3* KeyStoreV3() { return m_keyStoreV3.get(); }

    // Takes the services down (calls to them are dropped: no actor) and up again.
    void StopServices();
    void RestartServices();
    bool ServicesRunning() const { return !m_services.empty(); }

private:
    // On `own` when given, else on `lent`.
    TestHub(TestHubOptions options, std::unique_ptr<ActorSystem> own, ActorSystem* lent);
    void StartServices();

    TestHubOptions m_options;
    std::unique_ptr<ActorSystem> m_ownSystem;
    ActorSystem* m_system;
    std::string m_tokenKey;
    std::shared_ptr<const RSACryptoBase> m_serverKey;
    std::shared_ptr<HubTest::FaultTable> m_faults;
    std::shared_ptr<HubTest::HubCounters> m_counters;
    std::shared_ptr<HubTest::HubSessionTable> m_sessions;
    std::shared_ptr<HubTest::HubAuthTable> m_users;
    std::shared_ptr<HubTest::HubRendezvousTable> m_rendezvous;
    std::shared_ptr<HubTest::HubCounterTable> m_atomicCounters;
    std::shared_ptr<HubTest::HubEpochTable> m_epochs = std::make_shared<HubTest::HubEpochTable>();
    std::shared_ptr<HubTest::HubDirectLink> m_link;
    std::shared_ptr<HubTest::HubClock> m_clock;
    std::shared_ptr<HubTest::HubSnapshotTable> m_snapshots;
    std::shared_ptr<HubTest::HubKeyRangeLockTable> m_keyRangeLocks =
        std::make_shared<HubTest::HubKeyRangeLockTable>();
    std::shared_ptr<HubTest::HubFileLockTable> m_fileLocks;
    std::shared_ptr<HubTest::HubKeyStore> m_keyStore;
    std::shared_ptr<HubTest::HubKeyStoreV3> m_keyStoreV3;
    std::shared_ptr<HubTest::HubVersionAnswer> m_versionAnswer;
    std::vector<ActorRef> m_services;
    std::unique_ptr<HubTest::HubListener> m_listener;
    int m_clients = 0;
};
