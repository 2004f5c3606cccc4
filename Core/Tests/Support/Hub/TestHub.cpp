#include "Support/Hub/TestHub.h"

#include "Actors/ThreadPoolDispatcher.h"
#include "Crypto/RSACryptoHelper.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreActor.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "Support/Hub/HubDirectTransport.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/HubKeyStoreServiceV3.h"
#include "Support/Hub/HubListener.h"
#include "Support/Hub/HubStoreTask.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/MetaStore/StandInHub.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace {
constexpr const char* SessionManagerName = "SessionInfoManager";
// The version-3 store's actor, under the filespace id as the services are.
constexpr const char* V3StoreName = "GlobalKeystore0";
// Passed separately to each StopActor call and to the stop of an owned system, so it is no budget
// for the teardown as a whole.
constexpr std::uint64_t StopSeconds = 30;

// The users given in the options come first, followed by those of the users file when one is
// named. Duplicates are not merged here: a user listed in both places reaches HubAuthTable twice.
std::vector<HubTest::HubUserSpec> AllUsers(const TestHubOptions& options)
{
    std::vector<HubTest::HubUserSpec> users = options.users;
    if (!options.usersFile.empty())
    {
        const std::vector<HubTest::HubUserSpec> listed = HubTest::ReadHubUsers(options.usersFile);
        users.insert(users.end(), listed.begin(), listed.end());
    }
    return users;
}

// The filespace version the hub serves: the one given, else the newest.
FilespaceVersion ServedVersion(const TestHubOptions& options)
{
    return options.filespaceVersion == FilespaceVersion::Unknown ? FilespaceVersion::Latest
                                                                 : options.filespaceVersion;
}

// The hub's private key, over the padding of the filespace's version (OAEP from version 6 on,
// the padding of every version this stand-in serves when none is given).
std::shared_ptr<const RSACryptoBase> ReadServerKey(const TestHubOptions& options)
{
    if (options.serverKeyFile.empty())
    {
        // Null means a hub without a key of its own. StartServices passes it on unchanged in
        // HubStoredUsers, so the auth service has to cope with it.
        return nullptr;
    }
    std::ifstream input(options.serverKeyFile, std::ios::binary);
    std::ostringstream text;
    text << input.rdbuf();
    // A file that did not open leaves `input` failed, while an empty one leaves only the text
    // empty, so both conditions are needed.
    if (!input || text.str().empty())
    {
        throw std::runtime_error("cannot read the hub's key file " +
                                 options.serverKeyFile.string());
    }
    // Each str() call returns a temporary copy that lives until the end of the full expression, so
    // the pointer stays valid while SecureString reads it, and both copies have the same length.
    return RSACryptoHelper::Create(SecureString(text.str().data(), text.str().size()),
                                   ServedVersion(options));
}
// The snapshot records of the version-3 store, read and written on the store's host in one step
// with its sync time, which is the hub's current time there.
HubTest::HubSnapshotRecordStep V3SnapshotRecords(ActorSystem& system, const ActorRef& store)
{
    // The step holds the actor reference by value but the system by reference, so it must not be
    // called once the system is gone.
    return [&system,
            store](const std::function<SnapshotList(TupleKeyStore&, const VersionVector&)>& work) {
        return HubTest::RunOnStore<V3::KeyStoreActor>(
            system, store,
            [work](V3::KeyStoreActor& actor) { return work(actor, actor.GetSyncTime()); });
    };
}

// The snapshot records of the version-10 store, read and written on the hub store's actor in one
// step with its hub time, which no client push moves meanwhile.
HubTest::HubSnapshotRecordStep V10SnapshotRecords(ActorSystem& system, StandInHub& hub)
{
    // Both the system and the hub are held by reference. The hub belongs to m_keyStore, which is
    // why the destructor drops the snapshot table before that store.
    return [&system,
            &hub](const std::function<SnapshotList(TupleKeyStore&, const VersionVector&)>& work) {
        return HubTest::RunOnStore<StandInHubActor>(
            system, hub.GetActor(), [&hub, work](StandInHubActor&) {
                return work(hub.Store(), VersionVector{hub.Synchronizer().GetHubTime()});
            });
    };
}
} // namespace

TestHub::TestHub(TestHubOptions options)
    : TestHub(std::move(options),
              std::make_unique<ActorSystem>(std::make_unique<ClientDispatcher>(2)), nullptr)
{}

// The lent system must outlive the hub: the destructor stops the hub's actors on it but leaves the
// system itself running.
TestHub::TestHub(TestHubOptions options, ActorSystem& system)
    : TestHub(std::move(options), nullptr, &system)
{}

// Exactly one of `own` and `lent` is set by the public constructors. Members are initialised in
// the order the class declares them, not in the order of this list, so m_options, m_system and
// m_clock must be declared ahead of the members built from them, as must m_epochs and
// m_atomicCounters ahead of m_keyStore.
TestHub::TestHub(TestHubOptions options, std::unique_ptr<ActorSystem> own, ActorSystem* lent)
    : m_options(std::move(options))
    , m_ownSystem(std::move(own))
    , m_system(m_ownSystem ? m_ownSystem.get() : lent)
    , m_tokenKey(HubTest::ReadHubTokenKey(m_options.tokenKeyFile))
    , m_serverKey(ReadServerKey(m_options))
    , m_faults(std::make_shared<HubTest::FaultTable>())
    , m_counters(std::make_shared<HubTest::HubCounters>())
    , m_sessions(std::make_shared<HubTest::HubSessionTable>(m_options.sessionLifetime))
    , m_users(std::make_shared<HubTest::HubAuthTable>(AllUsers(m_options)))
    , m_rendezvous(std::make_shared<HubTest::HubRendezvousTable>(
          m_options.filespaceId, m_options.filespaceName, m_options.domain))
    , m_atomicCounters(std::make_shared<HubTest::HubCounterTable>())
    , m_link(std::make_shared<HubTest::HubDirectLink>(*m_system))
    , m_clock(std::make_shared<HubTest::HubClock>(*m_system))
    , m_fileLocks(std::make_shared<HubTest::HubFileLockTable>(m_clock, m_options.fileLockLease))
    , m_keyStore(std::make_shared<HubTest::HubKeyStore>(
          *m_system, m_options.storeFolder, m_epochs, m_atomicCounters, m_options.filespaceVersion))
    , m_versionAnswer(std::make_shared<HubTest::HubVersionAnswer>(m_options.version))
{
    // Captures the clock's shared pointer, not `this`, so the function stays usable for as long as
    // the snapshot table keeps it. It scales microseconds to nanoseconds: 1,500 becomes 1,500,000.
    const auto nowNanoseconds = [clock = m_clock] {
        return static_cast<std::uint64_t>(clock->NowMicroseconds()) * 1000;
    };
    // Only this branch sets m_keyStoreV3, and StartServices tests that pointer to choose the
    // key-store service. m_keyStore exists in either case, because the auth and principal services
    // use its link.
    if (m_options.version == KeyStackVersion::V1.GetValue())
    {
        m_keyStoreV3 = std::make_shared<HubTest::HubKeyStoreV3>(*m_system, ActorName(V3StoreName),
                                                                m_options.storeFolder, m_clock);
        // The version is fixed at V3 here, whatever filespace version the options name.
        m_snapshots = std::make_shared<HubTest::HubSnapshotTable>(
            V3SnapshotRecords(*m_system, m_keyStoreV3->Actor()), FilespaceVersion::V3,
            nowNanoseconds);
    }
    else
    {
        m_snapshots = std::make_shared<HubTest::HubSnapshotTable>(
            V10SnapshotRecords(*m_system, m_keyStore->Hub()), ServedVersion(m_options),
            nowNanoseconds);
    }
    // Must come last: the service factories copy m_snapshots and m_keyStoreV3, so both have to be
    // settled by now.
    StartServices();
}

TestHub::~TestHub()
{
    m_listener.reset();
    // Client transports share ownership of the link and may outlive the hub, so releasing m_link
    // alone would not disconnect them.
    m_link->Cut();
    StopServices();
    // The snapshot steps refer to the stores' actors, so the table goes before either store.
    m_snapshots.reset();
    m_keyStoreV3.reset();
    m_keyStore.reset();
    // Last, because the services and stores taken down above were all built on this system.
    if (m_ownSystem)
    {
        m_ownSystem->Stop(StopSeconds);
    }
}

// Prefixing the filespace id keeps hubs of different filespaces apart on one lent system: id "fs1"
// and service "GlobalKeystore0" give "fs1/GlobalKeystore0".
std::string TestHub::ActorName(const std::string& service) const
{
    return m_options.filespaceId + "/" + service;
}

// Does not fit the rendezvous service, which is registered without the filespace id that ActorName
// puts in front.
std::string TestHub::DirectAddress(const std::string& service) const
{
    return std::string(HubTest::HubDirectTransport::Scheme) + "://local/" + ActorName(service);
}

// Uses the filespace's name, where actor names use its id.
std::string TestHub::ServerName() const
{
    return m_options.filespaceName + "." + HubTestCertificates::DomainSuffix();
}

std::uint16_t TestHub::Listen(const std::string& address, const CertificateFiles& certificate)
{
    // A hub listens once in its life, since m_listener is released only by the destructor. If
    // creating the listener throws, the pointer stays null and Listen may be called again.
    if (m_listener)
    {
        throw std::logic_error("the stand-in hub listens already");
    }
    m_listener = std::make_unique<HubTest::HubListener>(*m_system, address, certificate,
                                                        ServerName(), m_counters);
    // The port is asked of the listener, so this has to follow its creation. The announced host is
    // loopback whatever `address` was.
    m_rendezvous->SetEndpoints({"127.0.0.1:" + std::to_string(m_listener->Port())});
    return m_listener->Port();
}

void TestHub::AttachDirect(ActorSystem& client, bool wire)
{
    // Numbers the transports from 1, so that each attachment gets its own name: "client-1", then
    // "client-2".
    ++m_clients;
    client.RegisterTransport(std::make_shared<HubTest::HubDirectTransport>(
        m_link, wire, "client-" + std::to_string(m_clients)));
}

void TestHub::StartServices()
{
    Dispatcher* dispatcher = m_system->GetDefaultDispatcher();
    const bool tokensRequired = !m_options.openSession;
    const std::shared_ptr<const HubTest::HubSessionTable> sessions = m_sessions;
    // Created before the other services because the context they all receive carries its
    // reference. Being first in m_services also makes it the last to be stopped.
    const ActorRef manager = m_system->CreateActorOf(
        dispatcher, ActorName(SessionManagerName), [sessions, tokensRequired] {
            return std::make_unique<HubTest::HubSessionManager>(sessions, tokensRequired);
        });
    m_services.push_back(manager);
    // Each factory below captures this context by value, and the tables through local shared
    // pointers, so none of them depends on `this`.
    const HubTest::HubServiceContext context{KeyStackVersion(m_options.version),
                                             m_options.filespaceId,
                                             m_tokenKey,
                                             manager,
                                             m_faults,
                                             m_counters,
                                             m_sessions};
    m_services.push_back(
        m_system->CreateActorOf(dispatcher, ActorName(HubTest::SessionServiceName), [context] {
            return std::make_unique<HubTest::HubSessionService>(context);
        }));
    m_services.push_back(
        m_system->CreateActorOf(dispatcher, ActorName(HubTest::EchoServiceName), [context] {
            return std::make_unique<HubTest::HubEchoService>(context);
        }));
    const std::shared_ptr<HubTest::HubAuthTable> users = m_users;
    const HubTest::HubTokenLifetimes lifetimes = m_options.tokenLifetimes;
    const std::shared_ptr<HubTest::HubKeyStore> store = m_keyStore;
    const std::shared_ptr<const RSACryptoBase> serverKey = m_serverKey;
    m_services.push_back(m_system->CreateActorOf(
        dispatcher, ActorName(HubTest::AuthServiceName),
        [context, users, lifetimes, store, serverKey] {
            return std::make_unique<HubTest::HubAuthService>(
                context, users, lifetimes, HubTest::HubStoredUsers{store->Link(), serverKey});
        }));
    const std::uint32_t pageSize = m_options.principalPageSize;
    m_services.push_back(m_system->CreateActorOf(
        dispatcher, ActorName(HubTest::PrincipalManagerServiceName), [context, store, pageSize] {
            const std::weak_ptr<HubTest::HubKeyStore> writerStore = store;
            // The service's callback holds the store weakly and looks up the writer's actor on
            // each call. Once the store is gone it returns an empty ActorRef instead of keeping
            // the store alive.
            return std::make_unique<HubTest::HubPrincipalService>(
                context, store->Link(), pageSize, [writerStore]() -> ActorRef {
                    const std::shared_ptr<HubTest::HubKeyStore> kept = writerStore.lock();
                    return kept ? kept->Phantom(HubTest::PrincipalChangeWriterNode).Actor()
                                : ActorRef();
                });
        }));
    // Clients address the rendezvous service by its bare name, not under the filespace id.
    const std::shared_ptr<HubTest::HubRendezvousTable> rendezvous = m_rendezvous;
    m_services.push_back(
        m_system->CreateActorOf(dispatcher, HubTest::RendezvousServiceName, [context, rendezvous] {
            return std::make_unique<HubTest::HubRendezvousService>(context, rendezvous);
        }));
    const std::shared_ptr<HubTest::HubCounterTable> counters = m_atomicCounters;
    m_services.push_back(m_system->CreateActorOf(
        dispatcher, ActorName(HubTest::AtomicCounterServiceName), [context, counters] {
            return std::make_unique<HubTest::HubAtomicCounterService>(context, counters);
        }));
    // The same epoch table goes to the key store and to the key-store service, so all three work
    // on one set of epochs.
    const std::shared_ptr<HubTest::HubEpochTable> epochs = m_epochs;
    m_services.push_back(m_system->CreateActorOf(
        dispatcher, ActorName(HubTest::EpochServiceName),
        [context, epochs] { return std::make_unique<HubTest::HubEpochService>(context, epochs); }));
    const std::shared_ptr<const HubTest::HubClock> clock = m_clock;
    m_services.push_back(m_system->CreateActorOf(
        dispatcher, ActorName(HubTest::TimeSyncServiceName), [context, clock] {
            return std::make_unique<HubTest::HubTimeSyncService>(context, clock);
        }));
    const std::shared_ptr<HubTest::HubSnapshotTable> snapshots = m_snapshots;
    m_services.push_back(m_system->CreateActorOf(
        dispatcher, ActorName(HubTest::SnapshotServiceName), [context, snapshots] {
            return std::make_unique<HubTest::HubSnapshotService>(context, snapshots);
        }));
    const std::shared_ptr<HubTest::HubKeyRangeLockTable> locks = m_keyRangeLocks;
    m_services.push_back(m_system->CreateActorOf(
        dispatcher, ActorName(HubTest::KeyRangeLockingServiceName), [context, locks, clock] {
            return std::make_unique<HubTest::HubKeyRangeLockService>(context, locks, clock);
        }));
    // Both key-store services register under the same actor name, so a client's address does not
    // depend on the version. The return keeps the second from being created as well. The file lock
    // table goes only to the service below.
    if (m_keyStoreV3)
    {
        const HubTest::HubKeyStoreV3Parts parts{m_keyStoreV3, m_epochs, m_versionAnswer,
                                                m_options.openSession};
        m_services.push_back(m_system->CreateActorOf(
            dispatcher, ActorName(HubTest::KeyStoreServiceName), [context, parts] {
                return std::make_unique<HubTest::HubKeyStoreServiceV3>(context, parts);
            }));
        return;
    }
    const HubTest::HubKeyStoreParts parts{m_keyStore, m_epochs, m_versionAnswer,
                                          m_options.openSession, m_fileLocks};
    m_services.push_back(m_system->CreateActorOf(
        dispatcher, ActorName(HubTest::KeyStoreServiceName), [context, parts] {
            return std::make_unique<HubTest::HubKeyStoreService>(context, parts);
        }));
}

void TestHub::StopServices()
{
    // The services first: they may be waiting on the manager.
    for (auto service = m_services.rbegin(); service != m_services.rend(); ++service)
    {
        m_system->StopActor(*service, StopSeconds);
    }
    // Leaves the list empty for StartServices to refill, and makes a further StopServices call do
    // nothing.
    m_services.clear();
}

// Replaces only the service actors. Sessions, users, counters, locks, snapshots and stores stay,
// as do the listener and the direct link. The old actors have to stop first because the new ones
// take the same names.
void TestHub::RestartServices()
{
    StopServices();
    StartServices();
}
