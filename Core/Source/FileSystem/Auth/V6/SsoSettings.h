#pragma once

#include "ConfigManager/SettingDefinition.h"

namespace Config {

// The seven definitions of the settings section "Sso", which describe the filespace's single
// sign-on identity provider: Provider, Workflow, OpenIdConnectUrl, OpenIdClientId, ClientSecret,
// AppId and OktaUseAppProfile, in that order. All are texts that administrators edit and that
// take effect at once; their encryption kinds (ClientSecret: ServerSide, the others
// ClientAndServerSide) keep them out of the local scope, so they are set for the whole filespace
// only. Each validator compares texts byte for byte. Built once on the first call (thread-safe)
// and returned ever after.
const SettingDefinitionList& GetSsoSettings();

} // namespace Config
