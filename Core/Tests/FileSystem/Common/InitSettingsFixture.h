#pragma once

// Test support for the initialisation code: a real configuration manager that knows the
// filespace's own settings and the initializers' tuning, an actor on which code that makes
// blocking calls to it runs (Run), and a reader of the values stored filespace-wide (Stored).
//
//     Run([&] { FileSystemInitHelper::StoreInitParams(managerRef, &params, version); });
//     EXPECT_EQ(Stored("FilespaceConfig", "bucketName"), "zt-bucket");

#include "ConfigManager/ConfigManagerFixture.h"
#include "FileSystem/Common/AzureFileSystemInitializerSettings.h"
#include "FileSystem/Common/FilespaceSettings.h"
#include "FileSystem/Common/MemFileSystemInitializerSettings.h"
#include "FileSystem/Common/ObjectStoreCredentialSettings.h"
#include "FileSystem/Common/S3FileSystemInitializerSettings.h"
#include "Support/Actors/ScriptedActor.h"

#include <optional>
#include <string>

class InitSettingsFixture : public ConfigManagerTest::ConfigManagerFixture
{
protected:
    InitSettingsFixture()
    {
        Call(&ConfigManagerBase::AddDefinitions, Config::GetFilespaceInitSettings());
        Call(&ConfigManagerBase::AddDefinitions, Config::GetFilespaceConfigSettings());
        Call(&ConfigManagerBase::AddDefinitions, Config::GetObjectStoreCredentialSettings());
        Call(&ConfigManagerBase::AddDefinitions, GetMemFileSystemInitializerSettingDefinitions());
        Call(&ConfigManagerBase::AddDefinitions, GetS3FileSystemInitializerSettingDefinitions());
        Call(&ConfigManagerBase::AddDefinitions, GetAzureFileSystemInitializerSettingDefinitions());
        caller = system.CreateActorOf(system.GetDefaultDispatcher(), "InitCaller",
                                      [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
    }

    // Runs the function on the caller actor, where the blocking calls await; returns its result
    // or rethrows its exception.
    template <typename Function>
    auto Run(Function function)
    {
        auto done = ActorsTest::SendScript(caller, function);
        system.RunUntilIdle();
        return done.get();
    }

    // The value stored in the global scope, as text; none when nothing is stored.
    std::optional<std::string> Stored(const std::string& section, const std::string& name)
    {
        Config::Setting setting;
        Config::Setting* out = &setting;
        if (!Call(&ConfigManagerBase::GetSetting, section, name,
                  ConfigManagerBase::GetSettingScope::Global, out))
        {
            return std::nullopt;
        }
        return setting.ValueToString();
    }

    ActorRef caller;
};
