/*
 * Checks who may change the filespace's settings, using a configuration manager that has their
 * definitions registered. Every write goes through SetGlobal as a given caller and comes back as
 * text, so a stored value and a refusal are compared in the same way. Effective then reads a rekey
 * setting back, to show that a refused write left nothing behind and an accepted one took hold.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "ConfigManager/ConfigManagerFixture.h"
#include "FileSystem/Common/FilespaceSettings.h"

#include <gtest/gtest.h>

#include <string>

namespace FilespaceSettingsEditTestLocal {

using Caller = ConfigManagerBase::CallerKind;

// A configuration manager that knows the filespace's own settings.
class FilespaceSettingsEditTest : public ConfigManagerTest::ConfigManagerFixture
{
protected:
    FilespaceSettingsEditTest()
    {
        Call(&ConfigManagerBase::AddDefinitions, Config::GetRemoteRekeySettings());
        Call(&ConfigManagerBase::AddDefinitions, Config::GetFilespaceConfigSettings());
    }

    // "stored" or the refusal's message.
    std::string SetGlobal(const std::string& fullName, const std::string& value, Caller caller)
    {
        try
        {
            Call(&ConfigManagerBase::SetGlobalConfig,
                 Config::SettingList{Config::Setting(fullName, value)}, caller);
            return "stored";
        }
        catch (const ExceptionWrapperBase& error)
        {
            // Only wrapped exceptions become text; another type passes through and fails the test.
            return error.GetWhat();
        }
    }
};

TEST_F(FilespaceSettingsEditTest, OnlyAnAdministratorChangesRemoteRekeySettings)
{
    // Walks the live list, so a setting added there is covered too. The user's attempt has to come
    // first: the empty value read after it proves the refusal only while no administrator has
    // written.
    for (const Config::SettingDefinition& definition : Config::GetRemoteRekeySettings())
    {
        const std::string fullName = definition.section + "." + definition.name;
        EXPECT_EQ(SetGlobal(fullName, "AKIAUSER", Caller::User),
                  "The setting " + fullName + " may be changed only by an administrator.");
        // The refusal changed nothing.
        EXPECT_EQ(Effective(definition.section, definition.name), "");
        EXPECT_EQ(SetGlobal(fullName, "AKIAADMIN", Caller::Administrator), "stored");
        EXPECT_EQ(Effective(definition.section, definition.name), "AKIAADMIN");
    }
    // The object-store configuration itself is the system's own: nobody edits it from outside.
    EXPECT_EQ(SetGlobal("FilespaceConfig.bucketName", "other", Caller::Administrator),
              "The setting FilespaceConfig.bucketName is not editable.");
}

} // namespace FilespaceSettingsEditTestLocal
