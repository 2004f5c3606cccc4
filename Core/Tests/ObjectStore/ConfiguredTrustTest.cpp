// The Azure and URL stores over TLS behind a throw-away authority: with the trust the process
// configuration's "tls.caFile" gives they reach the peer; with the system's authorities alone the
// certificate is refused before anything is sent.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/PocoUtils/ConfiguredCaFile.h"
#include "ObjectStore/AzureStore/AzureStore.h"
#include "ObjectStore/Common/ConnectionParams.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"
#include "ObjectStore/HttpStoreTestRig.h"
#include "Support/ObjectStore/Peers/AwaitingActor.h"
#include "Support/ObjectStore/Peers/AzuritePeer.h"
#include "Support/Peers/TestCertificates.h"
#include "Support/Peers/WebServiceStandInPeer.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/MapConfiguration.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ConfiguredTrustTestLocal {

// Builds the anchors the way a configured process would: the CA file's path goes in under
// ConfiguredCaFileKey, and ConfiguredTrustAnchorSources turns that configuration into the list the
// stores take.
std::vector<TrustAnchorSource> ConfiguredTrust(const TestCertificates& certificates)
{
    // A new Poco configuration starts with a reference count of one, and AutoPtr takes over that
    // reference, so it is released on return without an explicit call.
    Poco::AutoPtr<Poco::Util::MapConfiguration> configuration(new Poco::Util::MapConfiguration);
    configuration->setString(ConfiguredCaFileKey, certificates.CaFile().string());
    return ConfiguredTrustAnchorSources(*configuration);
}

} // namespace ConfiguredTrustTestLocal

TEST(ConfiguredTrustTest, TheAzureStoreTrustsTheConfiguredCaFile)
{
    const TestCertificates certificates;
    AzuritePeer azurite(CertificateFiles{certificates.CertFile(), certificates.KeyFile()});
    AwaitingRig rig;
    const std::string container = AzuritePeer::FreshContainerName("trust");
    const std::string data = "over TLS";
    // Counts the stores started, so that each actor gets a name of its own: AzureStore1 for the
    // trusting one, AzureStore2 for the other.
    int stores = 0;
    // Starts a store against the same peer with the given trust. The trust list is the one thing
    // that differs between the two stores, so a different outcome can come from nothing else in
    // the options.
    auto start = [&](std::vector<TrustAnchorSource> trust) {
        AzureStoreOptions options;
        options.emulator.endpoint = azurite.Url();
        options.trustAnchors = std::move(trust);
        const ActorRef store = rig.system.CreateActorOf(
            rig.system.GetDefaultDispatcher(), "AzureStore" + std::to_string(++stores), [&] {
                return std::make_unique<AzureStore>(true, ObjectStoreSettings::Parse({}), false,
                                                    options);
            });
        // The factory above refers to the local options, so it has to have run before this lambda
        // returns; the system is drained here for the store to be up when its reference is handed
        // out.
        rig.system.RunUntilIdle();
        return store;
    };

    const ActorRef trusted = start(ConfiguredTrustTestLocal::ConfiguredTrust(certificates));
    rig.Call(trusted, &ObjectStore::CreateBucket, container, std::string());
    rig.Call(trusted, &ObjectStore::PutObject, container, std::string("tls/object"),
             MemRange(data.data(), data.size()), ObjectStoreRetryStrategy::None);
    EXPECT_EQ(
        rig.Call(trusted, &ObjectStore::HeadObject, container, std::string("tls/object")).size,
        data.size());

    const ActorRef systemOnly = start(SystemTrustAnchorSources());
    // Caught by hand rather than with EXPECT_THROW because the message matters too: an error
    // unrelated to the certificate would also be an ObjectStoreException. CurrentExceptionToString
    // needs the exception in flight, hence the call inside the handler.
    try
    {
        rig.Call(systemOnly, &ObjectStore::PutObject, container, std::string("tls/refused"),
                 MemRange(data.data(), data.size()), ObjectStoreRetryStrategy::None);
        ADD_FAILURE() << "an authority only the CA file names was accepted";
    }
    catch (const ObjectStoreException&)
    {
        const std::string text = CurrentExceptionToString();
        EXPECT_NE(text.find("certificate"), std::string::npos) << text;
    }
    // Asked through the trusting store, which can reach the container: had the refused put stored
    // its object, this head would succeed.
    EXPECT_THROW(rig.Call(trusted, &ObjectStore::HeadObject, container, std::string("tls/refused")),
                 ObjectStoreException);
}

TEST(ConfiguredTrustTest, TheUrlStoreTrustsTheConfiguredCaFile)
{
    const TestCertificates certificates;
    const WebServiceStandInPeer service(
        CertificateFiles{certificates.CertFile(), certificates.KeyFile()});
    const std::string url = service.Url() + "/api/v2/status/200/body";
    const std::string body = R"({"error":"Chosen","message":"as asked"})";
    // Exactly as long as the expected body, so the whole answer fits with nothing to spare.
    std::vector<char> memory(body.size());
    BasicMutableBuffer buffer(memory.data(), memory.size());

    HttpStoreRig::StoreRig trusted(1, {2, 2}, TcpProxyConfig(),
                                   ConfiguredTrustTestLocal::ConfiguredTrust(certificates));
    EXPECT_EQ(HttpStoreRig::Text(trusted.Get(url, buffer)), body);

    // The store reports a refused handshake as a network failure, as any connection it cannot
    // make; the same peer answered the trusting store above.
    HttpStoreRig::StoreRig systemOnly(1, {2, 2}, TcpProxyConfig(), SystemTrustAnchorSources());
    EXPECT_THROW(systemOnly.Get(url, buffer), HttpStoreClientException);
}
