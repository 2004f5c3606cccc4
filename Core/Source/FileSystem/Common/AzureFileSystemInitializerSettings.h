#pragma once

// The Azure initializer's tuning, section "InitializerTuning": "AzureEndpointSuffix", the endpoint
// suffix a new Azure filespace gets when its parameters name none ("core.windows.net", the public
// Blob Storage service; a national cloud's suffix where that is the service). Local to a
// machine, not encrypted, changed by an administrator, read at every initialisation. Built once.

#include "Actors/ActorRef.h"
#include "ConfigManager/SettingDefinition.h"

#include <string>

const Config::SettingDefinitionList& GetAzureFileSystemInitializerSettingDefinitions();

// The stored "InitializerTuning.AzureEndpointSuffix", else its default, through the
// configuration manager (blocking the caller, or suspending its fiber). Throws
// InvalidKeyException when the manager does not know the definition.
std::string GetDefaultAzureEndpointSuffix(const ActorRef& configManager);
