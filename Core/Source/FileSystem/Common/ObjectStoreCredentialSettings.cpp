/*
 * Defines the same four credential settings in two variants that differ in encryption mode and
 * partly in description. One helper fills in the properties they share, each variant lives in its
 * own function-local static, and the overload that takes a version chooses between them. Section
 * and names are the same in both, so code that looks a credential up by name needs no version
 * check.
 */
#include "FileSystem/Common/ObjectStoreCredentialSettings.h"

#include "Common/Tuple/Tuple.h"

#include <string>

namespace ObjectStoreCredentialSettingsLocal {

using Def = Config::SettingDefinition;

Config::SettingDefinition Credential(const char* name, const char* description,
                                     std::uint8_t encryption)
{
    // The default is an empty text held in a one-element tuple; the tuple is a named local, so its
    // element stays valid while the properties are built.
    const Tuple empty = MakeTuple(std::string());
    return Config::MakeSettingEntry(
        {"FilespaceConfig", name},
        Config::SettingProperties(empty.Get(0), Def::Immediate, Def::No, Def::Internal, encryption,
                                  Def::Global, description, "", {}, {}, {}));
}

} // namespace ObjectStoreCredentialSettingsLocal

namespace Config {

const SettingDefinitionList& GetObjectStoreCredentialSettings()
{
    using ObjectStoreCredentialSettingsLocal::Credential;
    using Def = SettingDefinition;
    static const SettingDefinitionList definitions{
        Credential("accessKeyId", "ObjectStore: AccessKeyID, client-and-server encrypted",
                   Def::ClientAndServerSide),
        Credential("secretKey", "ObjectStore: SecretKey, client-and-server encrypted",
                   Def::ClientAndServerSide),
        Credential("serverAccessKeyId", "ObjectStore: AccessKeyID, server side encrypted",
                   Def::ServerSide),
        Credential("serverSecretKey", "ObjectStore: SecretKey, server side encrypted",
                   Def::ServerSide),
    };
    return definitions;
}

const SettingDefinitionList& GetObjectStoreCredentialSettingsV6()
{
    using ObjectStoreCredentialSettingsLocal::Credential;
    using Def = SettingDefinition;
    static const SettingDefinitionList definitions{
        Credential("accessKeyId", "ObjectStore: AccessKeyID, client side encrypted", Def::None),
        Credential("secretKey", "ObjectStore: SecretKey, client side encrypted", Def::None),
        Credential("serverAccessKeyId", "ObjectStore: AccessKeyID, server side encrypted",
                   Def::None),
        Credential("serverSecretKey", "ObjectStore: SecretKey, server side encrypted", Def::None),
    };
    return definitions;
}

const SettingDefinitionList& GetObjectStoreCredentialSettings(const FilespaceVersion& version)
{
    // Version 6 is below 7 and gets the V6 list, while version 7 gets the newer one. Both branches
    // refer to static lists, so the reference stays valid after the call.
    return version < FilespaceVersion(7) ? GetObjectStoreCredentialSettingsV6()
                                         : GetObjectStoreCredentialSettings();
}

} // namespace Config
