/*
 * Collects the setting tables in two steps: the constructor adds those that need no version, and
 * RegisterDefinitionsForVersion adds the rest once the version is known. Both go through the
 * base's AddDefinitions into the same collection, so the order of the calls decides which
 * definition wins when two tables share a name. The version step runs on a constructed object, so
 * its tables come after, and prevail over, the constructor's.
 */
#include "FileSystem/Client/ClientSettingsBuilder.h"

#include "Audit/AuditSettings.h"
#include "BlockStore/Cache/Interfaces/CacheSettings.h"
#include "BlockStore/Compressor/CompressorSettings.h"
#include "BlockStore/CryptoStore/CryptoStoreSettings.h"
#include "FileStore/FileStore/FileStoreSettings.h"
#include "FileSystem/Auth/V6/PasswordComplexitySettings.h"
#include "FileSystem/Client/ExternalFilesSettings.h"
#include "FileSystem/Client/ExternalSettings.h"
#include "FileSystem/Client/FileSystemSettings.h"
#include "FileSystem/Common/AzureFileSystemInitializerSettings.h"
#include "FileSystem/Common/FilespaceSettings.h"
#include "FileSystem/Common/MemFileSystemInitializerSettings.h"
#include "FileSystem/Common/ObjectStoreCredentialSettings.h"
#include "FileSystem/Common/S3FileSystemInitializerSettings.h"
#include "FileSystem/Locking/FileLockingGCSettings.h"
#include "KeyStore/Common/MigrationSettings.h"
#include "KeyStore/SnapshotManager/SnapshotSchedulerSettings.h"
#include "MetaStore/MetaStoreCache/MetaStoreCacheSettings.h"
#include "MetaStore/MetaStoreProxy/RemoteKeystoreSettings.h"
#include "MetaStore/MetaStoreSynchronizer/ClientSynchronizerSettings.h"
#include "ObjectStore/AzureStore/AzureEmulatorSettings.h"
#include "ObjectStore/ObjectStoreScheduler/ClientObjectStoreSettings.h"
#include "ObjectStore/RemoteCache/RemoteCacheSettings.h"
#include "Session/WebServiceSettings.h"

namespace Config {

ClientSettingsBuilder::ClientSettingsBuilder()
{
    AddDefinitions(GetFilespaceInitSettings());
    AddDefinitions(GetFilespaceConfigSettings());
    AddDefinitions(GetRemoteRekeySettings());
    // The leading :: picks the functions declared in the global namespace; the unqualified calls
    // are looked up from Config outwards.
    AddDefinitions(::GetMemFileSystemInitializerSettingDefinitions());
    AddDefinitions(GetCompressorSettings());
    AddDefinitions(GetCryptoStoreSettings());
    AddDefinitions(GetDataCacheSettings());
    AddDefinitions(GetFileStoreMemCacheSettings());
    AddDefinitions(GetFileStoreSettings());
    AddDefinitions(::GetMetaStoreCacheSettings());
    AddDefinitions(::GetClientSynchronizerSettingDefinitions());
    AddDefinitions(GetRemoteKeystoreSettings());
    AddDefinitions(GetClientObjectStoreSettings());
    AddDefinitions(GetRemoteCacheSettings());
    // Without the table the emulator's coordinates could not be changed from their defaults.
    AddDefinitions(GetAzureEmulatorSettings());
    AddDefinitions(::GetAzureFileSystemInitializerSettingDefinitions());
    AddDefinitions(GetSnapshotsSettings());
    AddDefinitions(GetSnapshotSchedulerSettings());
    AddDefinitions(GetFsMigrationSettings());
    AddDefinitions(GetWebServiceSettings());
    AddDefinitions(GetAuditSettings());
    AddDefinitions(::GetS3FileSystemInitializerSettingDefinitions());
    AddDefinitions(GetFileLockingGCSettings());
}

void ClientSettingsBuilder::RegisterDefinitionsForVersion(const FilespaceVersion& version)
{
    // The credentials' encryption depends on the version, so they wait for it.
    AddDefinitions(GetObjectStoreCredentialSettings(version));
    // Version 6 gets five tables in all here: the credentials above and the four in this branch.
    // The early return keeps the V6 and the newer file-system tables from both being registered,
    // where the later would replace same-named definitions of the earlier.
    if (version < FilespaceVersion(7))
    {
        AddDefinitions(V6::GetFileSystemActorSettingsV6());
        AddDefinitions(GetLegacyFileSystemLimitSettings());
        AddDefinitions(GetPasswordComplexitySettings());
        AddDefinitions(GetExternalSettings());
        return;
    }
    AddDefinitions(GetFileSystemActorSettings());
    AddDefinitions(GetFileSystemLimitSettings());
    // Versions 7 and 8 stop at three tables (credentials, file-system settings, limits); version 9
    // adds the external-files table as a fourth.
    if (version >= FilespaceVersion(9))
    {
        AddDefinitions(GetExternalFilesSettings());
    }
}

} // namespace Config
