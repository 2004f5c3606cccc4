#pragma once

// A version 6 client of the stand-in hub whose filespace is initialised through the client's own
// manager, in the steps the product takes: the set-up for the initialisation (SetUpVersionSix),
// the end of the client's own initialisation (FinishInitialisation) and the next start, where a
// new hub serves the same store and root logs in with its password (StartAgainAsRoot). Shared by
// the manager's rows and the parameter-change rows; knows nothing of a test framework.
//
//     InitManagerHubWorld world(HubRoad::Direct);
//     world.SetUpVersionSix().Init(world.Session(), params);
//     world.FinishInitialisation();
//     world.StartAgainAsRoot();
//     world.LogInAsRoot();

#include "Actors/ExternalQuery.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "FileSystem/Client/FileSystemClientTestAccess.h"
#include "FileSystem/Common/FileSystemInitManager.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "Support/FileSystem/FileSystemClientHubWorld.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class InitManagerHubWorld : public FileSystemClientTesting::FileSystemClientHubWorld
{
public:
    static constexpr const char* RootPassword = "Pa55word-of-some-length!";

    explicit InitManagerHubWorld(FileSystemClientTesting::HubRoad onRoad)
        : FileSystemClientHubWorld(onRoad)
    {}

    static Auth::UserCredentials RootCredentials(const char* password = RootPassword)
    {
        Auth::UserCredentials root;
        root.key.name = "root";
        root.secret = SecureString(password);
        return root;
    }

    // A version 6 client set up for initialisation, with the hub's key stored as the hub side
    // stores it before the client initialises, and its user session. The hub keeps its store in
    // the scratch folder, beside the private half of its key, so that a later hub can serve both.
    // Returns the client's manager.
    FileSystemInitManager& SetUpVersionSix()
    {
        std::ofstream(HubKeyFile(), std::ios::binary)
            << StartVersionSixInitialisation(RootCredentials(), scratch.Path() / "hub");
        return Manager();
    }

    // The manager of the running client. Throws std::logic_error when it has none.
    FileSystemInitManager& Manager()
    {
        FileSystemInitManager* manager = FileSystemClientTestAccess::InitManager(Client());
        if (manager == nullptr)
        {
            throw std::logic_error("the client made no initialisation manager");
        }
        return *manager;
    }

    ActorRef Session() { return FileSystemClientTestAccess::UserSession(Client()); }

    std::filesystem::path HubKeyFile() const { return scratch.Path() / "hub-key.pem"; }

    // What the client's own initialisation does after the manager's: the user leaves the session,
    // the store's services start and one synchronisation takes what the client wrote to the hub;
    // then the teardown.
    void FinishInitialisation()
    {
        Client().UserSessionLogout();
        MetadataServicesHost& host = *FileSystemClientTestAccess::Host(Client());
        host.StartServices(FileSystemClientTestAccess::ConfigManager(Client()));
        Synchronize();
        Client().StopUserSession();
        Client().TearDownMetadataEnv();
    }

    // One synchronisation of the client's store with the hub's.
    void Synchronize()
    {
        ExternalQuery<>::AwaitCall(0, FileSystemClientTestAccess::Host(Client())->GetKeyStore(),
                                   &SynchronizerControl::Synchronize);
    }

    // A new hub on the store the initialisation left, whose sessions need a login and whose
    // "AuthService" reads the stored SCRAM records with the hub's key, and a new client in a
    // folder of its own, set up as a later start sets it up: through the password login at the
    // hub.
    void StartAgainAsRoot()
    {
        TestHubOptions options = hubOptions;
        hub.reset();
        client.reset();
        options.openSession = false;
        options.serverKeyFile = HubKeyFile();
        StartHub(std::move(options));
        folder = scratch.Path() / "second-client";
        std::filesystem::create_directories(folder);
        Client().SetupMetadataEnv(RootCredentials(), FilespaceVersion::Unknown, {});
        Client().CreateUserSessionActor(Client().CreateServerCryptoConfig());
    }

    // Root's login on the started client and what follows a login: key-range locking, the
    // crypto configurations handed to the configuration manager (without them no protected
    // setting can be written) and the store's services started, so that the client
    // synchronises with the hub.
    void LogInAsRoot()
    {
        Client().UserSessionLogin(RootCredentials());
        Client().CreateKeyRangeLockingProxy();
        Client().InitializeSessionServices(Client().CreateServerCryptoConfig());
        FileSystemClientTestAccess::Host(Client())->StartServices(
            FileSystemClientTestAccess::ConfigManager(Client()));
    }

    // The global setting's value as text; none when nothing is stored.
    std::optional<std::string> Stored(const std::string& section, const std::string& name)
    {
        Config::Setting setting;
        if (!ExternalQuery<>::AwaitCall(0, FileSystemClientTestAccess::ConfigManager(Client()),
                                        &ConfigManagerBase::GetSetting, section, name,
                                        ConfigManagerBase::GetSettingScope::Global, &setting))
        {
            return std::nullopt;
        }
        return setting.ValueToString();
    }

    // The client's session and environment taken down; returns the environment actors left
    // registered, which should be none.
    std::vector<std::string> TearDownClient()
    {
        // Made after the login; the teardown of the metadata environment leaves it to the
        // client's stop.
        if (const ActorRef locking = FileSystemClientTestAccess::KeyRangeLocking(Client()))
        {
            system.StopActor(locking, 30);
        }
        Client().StopUserSession();
        Client().TearDownMetadataEnv();
        return LeftRunning();
    }
};
