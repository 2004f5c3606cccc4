#pragma once

// Test support for the principal manager's key, password and single sign-on operations: the
// manager over the in-process principal service (PrincipalServiceWorld), the stand-in hub as its
// metadata store and key store, a hub key for SCRAM records whose private half the test holds,
// and a session whose logged-in user the test sets. Bootstrap creates the root user with the
// world's master and config keys and logs it in; LoginAs opens another user's keys with its
// password as a login does.
//
//     PrincipalKeysWorld keys;
//     keys.Bootstrap();
//     keys.Run([&] { keys.manager->CreateUser(keys.masterKey, keys.User("alice", "Pa55word")); });

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedFilespaceVersion.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "Crypto/AESCrypto.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/V6/ClientPrincipalCache.h"
#include "FileSystem/Auth/V6/ClientPrincipalManagerImpl.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "FileSystem/Auth/V6/PrincipalServiceWorld.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "Service/ServiceBase/ServerSession.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Crypto/ReusedRsaKeys.h"
#include "Support/MetaStore/StandInHub.h"

#include <memory>
#include <optional>
#include <string>

namespace AuthV6Test {

// The hub session as far as the manager asks it: the single sign-on token the test sets.
class FakeServerSession : public CallableActor<ServerSession>
{
public:
    explicit FakeServerSession(std::shared_ptr<SecureString> ssoToken)
        : ssoToken(std::move(ssoToken))
    {}
    bool SsoLogin(const UserTokens&) override { THROW_EXCEPTION(NotImplementedException()); }
    std::string PasswordLogin(const Auth::UserCredentials&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    void WebServiceLogin(const Auth::CryptoCredentials&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    SecureString GetHubAccessToken() const override { return SecureString(); }
    std::string GetSessionToken() const override { return "session"; }
    SecureString GetSsoToken() const override { return *ssoToken; }

private:
    std::shared_ptr<SecureString> ssoToken;
};

// The owner of the manager: the logged-in user and its key material are the test's.
class FakeSession : public Auth::SessionInfoProvider, public PrincipalManagerOwner
{
public:
    std::shared_ptr<Auth::LoggedInUser> GetLoggedInUser() const override
    {
        RequireLogin();
        return std::make_shared<Auth::LoggedInUser>(Auth::LoggedInUser{current, crypto});
    }
    std::shared_ptr<UserCryptoConfig> GetUserCryptoConfig() const override
    {
        RequireLogin();
        return crypto;
    }
    Auth::Principal GetPrincipal() const override
    {
        RequireLogin();
        return current;
    }
    bool IsAdmin() const override { return admin; }

    Auth::Principal current;
    std::shared_ptr<UserCryptoConfig> crypto;
    bool admin = false;

private:
    void RequireLogin() const
    {
        if (current.id.is_nil())
        {
            THROW_EXCEPTION(LoggedOutUserException());
        }
    }
};

class PrincipalKeysWorld
{
public:
    explicit PrincipalKeysWorld(FilespaceVersion version = FilespaceVersion::V6,
                                bool scramEnabled = true)
        : filespace(version)
        , version(version)
    {
        ClientPrincipalManagerParams params;
        params.filespaceVersion = version;
        params.recordHelper = records;
        params.nodeId = NodeId(7);
        params.sessionInfo = &session;
        params.owner = &session;
        params.keyStore = hub.GetActor();
        params.metaStore = hub.GetActor();
        params.principalService = world.remote;
        params.serverSession = world.system.CreateActorOf(
            world.system.GetDefaultDispatcher(), "ServerSession",
            [token = ssoToken] { return std::make_unique<FakeServerSession>(token); });
        params.serverCrypto = std::make_shared<ServerCryptoConfig>(serverKey);
        params.scramEnabled = scramEnabled;
        manager = std::make_unique<ClientPrincipalManagerImpl>(params);
    }

    static SecureString Secret(const std::string& text)
    {
        return SecureString(text.begin(), text.end());
    }

    static UserParams User(const std::string& name, const std::string& password,
                           const std::string& provider = "")
    {
        UserParams params;
        params.credentials.key = Auth::PrincipalKey{name, provider, Auth::UserPrincipalType};
        params.credentials.secret = Secret(password);
        return params;
    }

    // The parameters of a user that the root user creates, with the world's config key.
    UserParams NewUser(const std::string& name, const std::string& password,
                       const std::string& provider = "") const
    {
        UserParams params = User(name, password, provider);
        params.configKey = configKey;
        return params;
    }

    template <typename Work>
    auto Run(Work work)
    {
        return world.Run(std::move(work));
    }

    // Creates the root user (password "Root-pa55") as the first administrator and logs it in.
    void Bootstrap()
    {
        UserParams params = NewUser("root", "Root-pa55");
        params.masterKey = masterKey;
        Run([&] { manager->CreateRootUser(masterKey, params); });
        LoginAs({"root", "", Auth::UserPrincipalType}, Secret("Root-pa55"));
    }

    // Opens the user's keys with the password from its stored record, as a login does, and
    // makes the user the logged-in one with an empty cache.
    void LoginAs(const Auth::PrincipalKey& key, const SecureString& password)
    {
        const KeyValue record = StoredRecord(key.name);
        const PrincipalCryptoData crypto = records->GetPrincipalRecordCrypto(record.value);
        session.crypto = UserCryptoConfig::UnlockWithPassword(
            password, crypto.configKey, UserKeyTexts{crypto.publicKey, crypto.passwordPrivateKey},
            std::string(), EncryptedData(), version);
        session.current = Auth::Principal{key, records->GetPrincipalRecordId(record.key)};
        ActorsTest::Call(world.system, world.inner, &PrincipalManagerProxyMockControl::SetLoginName,
                         key.name);
        Run([&] { manager->ResetPrincipalCache(); });
    }

    // The service's records.
    std::vector<KeyValue> StoredRecords()
    {
        return ActorsTest::Call(world.system, world.inner, &RemotePrincipalManager::ListPrincipals,
                                RemotePrincipalManager::ListPrincipalsParams{})
            .records;
    }

    KeyValue StoredRecord(const std::string& name)
    {
        for (KeyValue& record : StoredRecords())
        {
            if (records->GetPrincipalRecordName(record.value) == name)
            {
                return std::move(record);
            }
        }
        throw std::runtime_error("no stored principal " + name);
    }

    std::vector<KeyValue> StoredMemberships()
    {
        return ActorsTest::Call(world.system, world.inner, &RemotePrincipalManager::ListMemberships,
                                RemotePrincipalManager::ListMembershipsParams{})
            .records;
    }

    // The SCRAM record the service keeps beside the principal's record; empty when none.
    KeyValue StoredScram(const std::string& name)
    {
        const boost::uuids::uuid id = records->GetPrincipalRecordId(StoredRecord(name).key);
        return ActorsTest::RunInActor<PrincipalManagerProxyMock>(
            world.system, world.inner, [&](PrincipalManagerProxyMock& service) {
                for (const KeyValue& scram : service.GetScramRecords())
                {
                    if (scram.key.GetSize() > 0 && records->GetScramKeyPrincipalId(scram.key) == id)
                    {
                        return scram;
                    }
                }
                return KeyValue();
            });
    }

    // The calls of one operation, and of every change operation, the service got so far.
    int Count(const std::string& operation) const
    {
        const auto found = world.Calls().find(operation);
        return found == world.Calls().end() ? 0 : found->second;
    }
    int Writes() const
    {
        int writes = 0;
        for (const auto& [operation, count] : world.Calls())
        {
            writes += operation.rfind("List", 0) == 0 ? 0 : count;
        }
        return writes;
    }

    // First: every pair below is made under it.
    const ReusedRsaKeys reusedKeys;
    ScopedFilespaceVersion filespace;
    const FilespaceVersion version;
    PrincipalServiceWorld world;
    StandInHub hub{world.system,
                   std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>())};
    const std::shared_ptr<const PrincipalKeyValueHelper> records =
        std::make_shared<const PrincipalKeyValueHelper>();
    // The hub's key pair: SCRAM stored keys are encrypted with its public half.
    const std::shared_ptr<RSACryptoHelper> serverKey = MakeRsaCryptoHelper(FilespaceVersion::V6);
    const AESCrypto aes;
    const SecureString masterKey = aes.GenerateKey();
    const SecureString configKey = aes.GenerateKey();
    FakeSession session;
    // What the hub session answers as its single sign-on token.
    const std::shared_ptr<SecureString> ssoToken = std::make_shared<SecureString>();
    std::unique_ptr<ClientPrincipalManagerImpl> manager;
};

} // namespace AuthV6Test
