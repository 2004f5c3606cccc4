#pragma once

// The base of the chain's end-to-end tests: an actor system, a temporary folder for the cache
// directories, the global key/value store, configuration key and filespace identity the test's
// clients share (so that each later client starts as the same filespace again), and the clients
// themselves, stopped before the actors the test made for them (a shared object store) and
// before the system. When the test failed, what the chain logged at warning level and
// above is printed: it is the only trace of a failure inside an actor.
//
//     ChainFileSystemClientParams params = ClientParams("first");   // the cache dir "first"
//     params.objectStore = ...;
//     FileSystem& fs = *StartClient(std::move(params)).GetFileSystem();

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Support/Crypto/ReusedRsaKeys.h"
#include "Support/FileSystem/ChainFileSystemClient.h"
#include "Support/FileSystem/ChainFilespaceIdentity.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

class ChainClientTest : public ::testing::Test
{
public:
    // The test's name without the characters a folder or bucket name cannot hold.
    static std::string TestName()
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
        {
            if (c == '/')
            {
                c = '-';
            }
        }
        return name;
    }

protected:
    ChainClientTest()
        : system(std::make_unique<ClientDispatcher>(4))
        , root(std::filesystem::temp_directory_path() /
               ("chain-e2e-" + std::to_string(::getpid()) + "-" + TestName()))
    {
        std::filesystem::remove_all(root);
    }

    ~ChainClientTest() override
    {
        clients.clear();
        if (HasFailure())
        {
            for (const LogCapture::Record& record : log.GetRecords())
            {
                std::cerr << record.source << ": " << record.text << "\n";
            }
        }
        for (const ActorRef& actor : ownActors)
        {
            system.StopActor(actor, 30);
        }
        system.Stop(30);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // An existing folder of that name below the test's temporary folder.
    std::filesystem::path CacheDir(const std::string& name)
    {
        const std::filesystem::path dir = root / name;
        std::filesystem::create_directories(dir);
        return dir;
    }

    // Parameters over the test's shared key/value store and configuration key, with a small data
    // cache that uploads soon, in the cache directory `cacheName`. No object store yet.
    ChainFileSystemClientParams ClientParams(const std::string& cacheName)
    {
        ChainFileSystemClientParams params;
        params.client.actorSystem = &system;
        params.client.fileSystemName = "Chain.zelto";
        params.client.filespaceVersion = FilespaceVersion::V10;
        params.keyValueStore = keyValueStore;
        params.configKey = configKey;
        params.identity = identity;
        params.cacheDirectory = CacheDir(cacheName);
        params.dataCacheSettings = {Config::Setting("DataCache.Size", std::uint32_t{64}),
                                    Config::Setting("DataCache.UploadDelay", std::uint32_t{10})};
        return params;
    }

    // A started client, kept until the end of the test. Throws what the start threw.
    ChainFileSystemClient& StartClient(ChainFileSystemClientParams params)
    {
        clients.push_back(std::make_unique<ChainFileSystemClient>(std::move(params)));
        try
        {
            clients.back()->Start(Auth::UserCredentials(), StartOptions());
        }
        catch (...)
        {
            clients.pop_back();
            throw;
        }
        return *clients.back();
    }

    // Key pairs and the rounds of protected keys are not what these tests check; made anew in
    // every client start they cost more than the rest of it.
    ReusedRsaKeys keys;
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V10};
    LogCapture log{"", LogLevel::Warning};
    ActorSystem system;
    std::filesystem::path root;
    std::shared_ptr<KeyStore> keyValueStore = ChainFileSystemClient::MakeKeyValueStore();
    SecureString configKey = ChainFileSystemClient::MakeConfigKey();
    // The test's clients start as one filespace, one after the other.
    std::shared_ptr<ChainFilespaceIdentity> identity = std::make_shared<ChainFilespaceIdentity>();
    // Actors the test made for its clients, stopped after them.
    std::vector<ActorRef> ownActors;
    std::vector<std::unique_ptr<ChainFileSystemClient>> clients;
};
