/*
 * Checks how credentials unlock a filespace's keys, by password and by single sign-on, against a
 * manager that lives in a PrincipalKeysWorld. Build creates a world for one filespace version and
 * fills it with keys and users; Unlock then runs CryptoUnlock in that world and hands back the
 * logged in user whose configuration the tests inspect. A derived fixture adds a single sign-on
 * user and stores key entries under chosen secrets. The tests share the world through one pointer,
 * so Build has to run before anything else uses it.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/LogCapture.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/V6/InvalidFilespaceKeyException.h"
#include "FileSystem/Auth/V6/PrincipalKeysWorld.h"
#include "FileSystem/Common/UserCrypto/UserCryptoConfig.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace CryptoUnlockTestLocal {

using namespace Auth::V6;
using namespace AuthV6Test;

constexpr Auth::PrincipalType User = Auth::UserPrincipalType;

// Without a provider these are a password user's credentials. For "sso" the secret is compared
// with nothing typed by the user: it has to open one of the stored filespace key entries.
Auth::UserCredentials Credentials(const std::string& name, const std::string& secret,
                                  const std::string& provider = "")
{
    return Auth::UserCredentials{{name, provider, User}, PrincipalKeysWorld::Secret(secret)};
}

// The plain message of a wrapped exception, without its throw site.
template <typename E>
std::string PlainMessage(const E& error)
{
    // The pointer form of dynamic_cast yields null for an exception that isn't wrapped, which
    // selects plain what().
    const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
    return wrapper ? wrapper->GetWhat() : error.what();
}

// The root user (an administrator), the filespace's single sign-on keys where the version
// installs them, and the password user "alice".
class CryptoUnlockTest : public ::testing::Test
{
protected:
    void Build(FilespaceVersion version)
    {
        // The old world goes first: it restores the filespace version it found.
        keys.reset();
        // make_unique finishes the new world before the assignment would destroy an old one.
        // Without the reset above, the old destructor would run last and put its version back over
        // the new one.
        keys = std::make_unique<PrincipalKeysWorld>(version);
        keys->Bootstrap();
        keys->Run([&] {
            keys->manager->CreateSsoKeys(keys->configKey, keys->masterKey);
            // Only alice is created here; root, unlocked in the tests with "Root-pa55", comes with
            // the bootstrapped world.
            keys->manager->CreateUser(keys->masterKey, keys->NewUser("alice", "Alice-pa55"));
        });
    }

    // Exceptions from CryptoUnlock come out through Run, which the catch blocks in the tests rely
    // on. The caller owns the returned user.
    std::unique_ptr<Auth::LoggedInUser> Unlock(const Auth::UserCredentials& credentials)
    {
        return keys->Run([&] { return keys->manager->CryptoUnlock(credentials); });
    }

    std::unique_ptr<PrincipalKeysWorld> keys;
};

TEST_F(CryptoUnlockTest, PasswordUnlockGivesTheSsoKeyToAdministratorsFromVersion4)
{
    struct Case
    {
        FilespaceVersion version;
        bool rootHoldsSsoKey;
    };
    // Each version gets its own world. Root receives the configuration key in both, so the
    // filespace key is the difference under test: null in V3, present in V6.
    for (const Case& c :
         std::vector<Case>{{FilespaceVersion::V3, false}, {FilespaceVersion::V6, true}})
    {
        Build(c.version);
        const auto root = Unlock(Credentials("root", "Root-pa55"));
        EXPECT_EQ(root->principal.key.name, "root") << c.version;
        EXPECT_EQ(root->principal.id,
                  keys->records->GetPrincipalRecordId(keys->StoredRecord("root").key));
        EXPECT_EQ(root->cryptoConfig->GetConfigKey(), keys->configKey) << c.version;
        EXPECT_EQ(root->cryptoConfig->GetFilespaceKey() != nullptr, c.rootHoldsSsoKey) << c.version;

        const auto alice = Unlock(Credentials("alice", "Alice-pa55"));
        EXPECT_EQ(alice->principal.key.name, "alice");
        EXPECT_EQ(alice->cryptoConfig->GetConfigKey(), keys->configKey);
        // Alice is the counterpart to root: even in V6, where the single sign-on key exists, she
        // unlocks without receiving it.
        EXPECT_EQ(alice->cryptoConfig->GetFilespaceKey(), nullptr) << c.version;
    }
}

TEST_F(CryptoUnlockTest, WrongPasswordAndUnknownUserFailAlikeAndResetTheCache)
{
    Build(FilespaceVersion::V6);
    // The id is read from the stored record because a failed unlock returns no user to take it
    // from.
    const std::string aliceId = boost::uuids::to_string(
        keys->records->GetPrincipalRecordId(keys->StoredRecord("alice").key));
    std::vector<std::string> messages;
    // The first pair has a real name with a wrong password, the second has alice's real password
    // with a name that was never created.
    for (const auto& credentials :
         {Credentials("alice", "wrong-pa55"), Credentials("nobody", "Alice-pa55")})
    {
        LogCapture log("", LogLevel::Debug);
        try
        {
            Unlock(credentials);
            ADD_FAILURE() << credentials.key.name << " was unlocked";
        }
        catch (const WrongCredentialsException& error)
        {
            messages.push_back(PlainMessage(error));
        }
        // Checked after both attempts, so the unknown name must leave the cache in the same state
        // as the wrong password.
        EXPECT_EQ(keys->manager->GetPrincipalCache().GetState(),
                  ClientPrincipalCache::State::NotLoaded);
        if (credentials.key.name == "alice")
        {
            EXPECT_TRUE(log.Contains(
                LogLevel::Debug, "Failed to login with current credentials. User ID: " + aliceId));
        }
    }
    // An attempt that unlocks adds no message, so the size must be asserted before the indexing
    // below.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], messages[1]);
    // Comparing with a default constructed exception shows that the message carries no detail
    // about the attempt.
    EXPECT_EQ(messages[0], PlainMessage(WrongCredentialsException()));
}

// The single sign-on user "sam" with keys, and filespace key entries stored under the given
// single sign-on secrets.
class SsoUnlockTest : public CryptoUnlockTest
{
protected:
    // Besides the framework's call before each test, a test may call this again to get a fresh
    // world with no key entries.
    void SetUp() override
    {
        Build(FilespaceVersion::V6);
        keys->Run([&] {
            keys->manager->CreateSsoUser(SsoUserParams{{"sam", "sso", User}, {}});
            keys->manager->EnsurePrincipalKeys({"sam", "sso", User});
        });
    }

    // Stores one entry per secret, in the given order; a repeated secret is stored again, not
    // skipped.
    void StoreEntries(const std::vector<std::string>& secrets)
    {
        for (const std::string& secret : secrets)
        {
            keys->Run(
                [&] { keys->manager->StoreSsoFilespaceKey(PrincipalKeysWorld::Secret(secret)); });
        }
    }
};

TEST_F(SsoUnlockTest, AnyEntryThatOpensUnlocksAndNoneFailsWithoutWrongCredentials)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> entries;
        bool opens;
    };
    // Sam presents this secret in each case. Entries made from other letters are ones it must not
    // open, so in "second of three" only the middle entry can match.
    const std::string key(32, 'k');
    const std::vector<Case> cases = {
        {"no entries", {}, false},
        {"second of three", {std::string(32, 'a'), key, std::string(32, 'b')}, true},
        {"first and third", {key, std::string(32, 'c'), key}, true},
        {"none of two", {std::string(32, 'd'), std::string(32, 'e')}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The framework runs SetUp once per test, not per case. Without this call, "none of two"
        // would still find the entries stored under the right key by earlier cases and would
        // unlock.
        SetUp();
        StoreEntries(c.entries);
        keys->Run([&] { keys->manager->GetPrincipalCache().CheckUnlockable(); });
        if (c.opens)
        {
            const auto sam = Unlock(Credentials("sam", key, "sso"));
            EXPECT_EQ(sam->principal.key.provider, "sso");
            EXPECT_EQ(sam->cryptoConfig->GetConfigKey(), keys->configKey);
            EXPECT_NE(sam->cryptoConfig->GetFilespaceKey(), nullptr);
            continue;
        }
        try
        {
            Unlock(Credentials("sam", key, "sso"));
            ADD_FAILURE() << "unlocked";
        }
        catch (const InvalidFilespaceKeyException& error)
        {
            EXPECT_EQ(PlainMessage(error), "Invalid Filespace key.");
        }
        // Unlike a wrong password, a key that opens no entry must not reset the cache.
        EXPECT_NE(keys->manager->GetPrincipalCache().GetState(),
                  ClientPrincipalCache::State::NotLoaded);
    }
}

TEST_F(SsoUnlockTest, TokenCheckNeedsTheExactSessionToken)
{
    // The user was created with provider "sso", so the passing case also requires the check to
    // accept this other spelling.
    keys->session.current = Auth::Principal{{"sam", "SSO", User}, keys->session.current.id};
    struct Case
    {
        const char* what;
        std::string session;
        std::string given;
        bool passes;
    };
    // The near misses cover equal length with a different last byte, a shorter token and a longer
    // one, so neither a prefix match nor a length check alone would satisfy them.
    const std::vector<Case> cases = {
        {"same", "token-123", "token-123", true},
        {"last byte differs", "token-123", "token-124", false},
        {"prefix", "token-123", "token-12", false},
        {"longer", "token-123", "token-1234", false},
        {"session holds none", "", "", false},
    };
    for (const Case& c : cases)
    {
        *keys->ssoToken = PrincipalKeysWorld::Secret(c.session);
        const auto check = [&] {
            keys->Run([&] {
                keys->manager->CheckCurrentUserSsoToken(PrincipalKeysWorld::Secret(c.given));
            });
        };
        if (c.passes)
        {
            EXPECT_NO_THROW(check()) << c.what;
        }
        else
        {
            EXPECT_THROW(check(), WrongCredentialsException) << c.what;
        }
    }
    // A password user never passes, whatever the token.
    keys->session.current.key.provider = "";
    *keys->ssoToken = PrincipalKeysWorld::Secret("token-123");
    // The same token on both sides passed in the first case, so only the changed provider can
    // cause this failure.
    EXPECT_THROW(keys->Run([&] {
        keys->manager->CheckCurrentUserSsoToken(PrincipalKeysWorld::Secret("token-123"));
    }),
                 WrongCredentialsException);
}

} // namespace CryptoUnlockTestLocal
