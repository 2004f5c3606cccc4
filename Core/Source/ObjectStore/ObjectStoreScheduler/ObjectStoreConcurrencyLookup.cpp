/*
 * Fetches the scheduler's settings section from the configuration manager and picks the two
 * connection counts out of the answer by name, skipping every other setting.
 */
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreConcurrencyLookup.h"

#include "Actors/ExternalQuery.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreScheduler.h"

#include <string>

ObjectStoreConcurrency GetObjectStoreConcurrency(const ActorRef& configManager)
{
    const Config::SettingList settings =
        ExternalQuery<>::AwaitCall(0, configManager, &ConfigManagerBase::GetSettings,
                                   std::string(ObjectStoreScheduler::SettingsSection));
    ObjectStoreConcurrency concurrency{0, 0};
    for (const Config::Setting& setting : settings)
    {
        if (setting.name == "MaxDownloadConns")
        {
            // Each match overwrites the one before it, so entries of 64 and then 32 leave 32.
            concurrency.downloadConnections = setting.AsUint32();
        }
        else if (setting.name == "MaxUploadConns")
        {
            concurrency.uploadConnections = setting.AsUint32();
        }
    }
    return concurrency;
}
