/*
 * Takes configuration settings into the actor and reports back which of them are in force.
 * Reconfigure passes settings one by one to a table keyed by name, whose handlers either store the
 * value in mountOptions or another member, or forward it to a helper. Mount options are thus held
 * apart from those of the running mount: GetEffectiveConfig reports the values in mountedOptions,
 * while GetConfigStatus compares mountOptions with optionsAtMount to find settings that wait for a
 * restart. After a failed mount, the change flags set by two of the handlers decide whether the
 * failure or a pending restart is reported.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/FileSystem/PathHelpers.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"
#include "FileSystem/Client/Audit/AddAuditDirShare.h"
#include "FileSystem/Client/AuditDirCryptoSettingParser.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "FileSystem/Client/MountPointScheme.h"
#include "FileSystem/Client/MountSettingNames.h"
#include "FileSystem/Client/PathManager.h"
#include "FileSystem/Client/ReadOnly/FileSystemAccessModeHelper.h"
#include "FileSystem/Client/SharesNotificationHandlerBase.h"
#include "FileSystem/Common/FileSystemAccessMode.h"

#include <functional>
#include <string>
#include <unordered_map>

namespace FileSystemActorSettingsLocal {

inline constexpr const char* Section = "FileSystem";
inline constexpr const char* MountFailedCode = "Filesystem.Mount.Failed";

// These names are std::string objects, not literals, because the two report methods keep pointers
// to them; being namespace-scope objects, they outlive those tables.
inline const std::string IoTimeout = "IoTimeout";
inline const std::string WindowsPermissions = "WindowsPermissions";
inline const std::string FileLocking = "FileLocking";
inline const std::string ReadAhead = "ReadAhead";
inline const std::string RootPoint = "RootPoint";
inline const std::string DriverDebugLogs = "DriverDebugLogs";
inline const std::string DefaultMountPointScheme = "DefaultMountPointScheme";
inline const std::string MountType = "MountType";
inline const std::string FileSystemAccessModeName = "FileSystemAccessMode";

std::string FullName(const std::string& name)
{
    // Builds the key used in reports: "IoTimeout" becomes "FileSystem.IoTimeout". Incoming
    // settings are matched by the short name instead.
    return std::string(Section) + "." + name;
}

// Mount points name the same folder when they differ only in letter case or trailing separators.
bool SameMountPoint(const std::string& first, const std::string& second)
{
    // "/mnt/Data/" and "/mnt/data" count as one mount point, so such a respelling asks for no
    // restart.
    return PathsEqualIgnoreCase(StripTrailingSeparators(first), StripTrailingSeparators(second));
}

Config::ConfigApplyStatus RestartNeeded()
{
    Config::ConfigApplyStatus status;
    status.restartNeeded = true;
    return status;
}

} // namespace FileSystemActorSettingsLocal

void FileSystemActor::Reconfigure(const Config::SettingList& settings)
{
    PROFILE_FUNCTION();
    // Settings take effect in list order, so of two plain values with the same name the later one
    // stays. An exception from one setting ends the loop with the earlier ones already applied.
    for (const Config::Setting& setting : settings)
    {
        ApplySetting(setting);
    }
}

// The table is static, built on the first call and shared by all actors. That is why each handler
// receives the actor as a parameter: a captured this would tie the table to whichever actor called
// first.
void FileSystemActor::ApplySetting(const Config::Setting& setting)
{
    namespace Local = FileSystemActorSettingsLocal;
    using Apply = std::function<void(FileSystemActor&, const Config::Setting&)>;
    // By name alone: the same name from another section (FilespaceConfig) acts the same.
    static const std::unordered_map<std::string, Apply> table = {
        {"LockingExtensions",
         [](FileSystemActor& actor, const Config::Setting& value) {
             // Without a file-locking object the extension lists are left as they are and the
             // setting is ignored.
             if (actor.fileLocking)
             {
                 actor.lockingExtensions.SetExtensions(value.AsString(), false);
             }
         }},
        {"HighContentionLockingExtensions",
         [](FileSystemActor& actor, const Config::Setting& value) {
             if (actor.fileLocking)
             {
                 // The flag is the sole difference from the LockingExtensions handler: true
                 // selects the high-contention list, false the ordinary one.
                 actor.lockingExtensions.SetExtensions(value.AsString(), true);
             }
         }},
        {Local::IoTimeout,
         [](FileSystemActor& actor, const Config::Setting& value) {
             // Widened to 64 bits before multiplying: 5000000 becomes 5000000000, which would wrap
             // in 32 bits. GetEffectiveConfig divides by 1000 again, so 30 is stored as 30000 and
             // reported as 30.
             actor.mountOptions.ioTimeout = std::uint64_t{value.AsUint32()} * 1000;
         }},
        {Local::WindowsPermissions,
         [](FileSystemActor& actor, const Config::Setting& value) {
             actor.mountOptions.windowsPermissions = value.AsBool();
         }},
        {Local::FileLocking,
         [](FileSystemActor& actor, const Config::Setting& value) {
             actor.mountOptions.fileLocking = value.AsBool();
         }},
        {Local::ReadAhead,
         [](FileSystemActor& actor, const Config::Setting& value) {
             actor.mountOptions.readAhead = value.AsUint32();
         }},
        {MountSettingNames::MountPointLinux,
         [](FileSystemActor& actor, const Config::Setting& value) {
             const std::string mountPoint = value.AsString();
             // Must run before the assignment below, or the new value would be compared with
             // itself. The flag describes the latest delivery alone: sending the same mount point
             // again clears it.
             actor.mountPointChanged =
                 !Local::SameMountPoint(mountPoint, actor.mountOptions.mountPoint);
             actor.mountOptions.mountPoint = mountPoint;
         }},
        {MountSettingNames::MountPointWindowsLabel,
         [](FileSystemActor& actor, const Config::Setting& value) {
             actor.mountOptions.driveLabel = value.AsString();
         }},
        {Local::RootPoint,
         [](FileSystemActor& actor, const Config::Setting& value) {
             actor.mountOptions.rootPoint = value.AsString();
         }},
        {Local::DriverDebugLogs,
         [](FileSystemActor& actor, const Config::Setting& value) {
             actor.mountOptions.driverDebugLogs = value.AsBool();
         }},
        {Local::DefaultMountPointScheme,
         [](FileSystemActor& actor, const Config::Setting& value) {
             // Kept as a plain number in the options; GetEffectiveConfig casts it back to
             // MountPointScheme to print its name.
             actor.mountOptions.defaultMountPointScheme =
                 static_cast<std::uint32_t>(ParseMountPointScheme(value.AsString()));
         }},
        {"ForbidSpecialCharacters",
         [](FileSystemActor& actor, const Config::Setting& value) {
             actor.fileSystemHelper->SetForbidSpecialCharacters(value.AsBool());
         }},
        {"MaxFsSize",
         [](FileSystemActor& actor, const Config::Setting& value) {
             // The setting is unsigned and the helper takes a signed number, here and in the
             // limits below; values up to 9223372036854775807 pass unchanged.
             actor.fileSystemHelper->SetMaxFsSize(static_cast<std::int64_t>(value.AsUint64()));
         }},
        {"MaxFsEntries",
         [](FileSystemActor& actor, const Config::Setting& value) {
             actor.fileSystemHelper->SetMaxFsEntries(static_cast<std::int64_t>(value.AsUint64()));
         }},
        {"MaxStorageSize",
         [](FileSystemActor& actor, const Config::Setting& value) {
             actor.fileSystemHelper->SetMaxStorageSize(static_cast<std::int64_t>(value.AsUint64()));
         }},
        {"MaxExternalFilesSize",
         [](FileSystemActor& actor, const Config::Setting& value) {
             actor.fileSystemHelper->SetMaxExternalFilesSize(
                 static_cast<std::int64_t>(value.AsUint64()));
         }},
        {"MaxExternalFilesCount",
         [](FileSystemActor& actor, const Config::Setting& value) {
             actor.fileSystemHelper->SetMaxExternalFilesCount(
                 static_cast<std::int64_t>(value.AsUint64()));
         }},
        // A key that arrives while the actor runs reaches the shares at once; at start the
        // shares the identity layer delivers next carry it.
        {"AuditDirCryptoKey",
         [](FileSystemActor& actor, const Config::Setting& value) {
             // The parser depends on the filespace version. The key is stored before the state
             // check, so it is kept even when the shares are not updated now.
             actor.auditDirCryptoKey =
                 CreateAuditDirCryptoSettingParser(CurrentFilespaceContext().GetFilespaceVersion())
                     ->Parse(value);
             const ActorRef self = actor.GetSelf().lock();
             // The locked reference can be null, so it is tested before the state is read.
             if (self && self->GetState() == ActorState::Running)
             {
                 // The audit share is added to the shares the path manager holds at this moment,
                 // and the result is scheduled as an update, not applied in place.
                 actor.sharesHandler->ScheduleUpdate(
                     AddAuditDirShare(actor.GetLogger(), ToAuditDirAccess(actor.auditDirCryptoKey),
                                      actor.pathManager->GetShares()));
             }
         }},
        {"ValidateExtendedAttributes",
         [](FileSystemActor& actor, const Config::Setting& value) {
             actor.validateExtendedAttributes = value.AsBool();
         }},
        {Local::FileSystemAccessModeName,
         [](FileSystemActor& actor, const Config::Setting& value) {
             actor.accessModeHelper->OnAccessModeChange(ToFileSystemAccessMode(value));
         }},
        {MountSettingNames::FuseAllowOtherLinux,
         [](FileSystemActor& actor, const Config::Setting& value) {
             actor.mountOptions.allowOther = value.AsBool();
         }},
        {"ExternalFilesEnabled",
         [](FileSystemActor& actor, const Config::Setting& value) {
             // Read as a number, not with AsBool, so that an OptionalBoolean value other than true
             // and false is not lost.
             actor.externalFilesEnabled = static_cast<Config::OptionalBoolean>(value.AsUint8());
         }},
        {Local::MountType,
         [](FileSystemActor& actor, const Config::Setting& value) {
             const auto type = static_cast<std::uint32_t>(ParseMountType(value.AsString()));
             // As with the mount point, the comparison has to come before the new type is stored.
             actor.mountTypeChanged = type != actor.mountOptions.mountType;
             actor.mountOptions.mountType = type;
         }},
    };
    // A name without a handler is passed over silently, so a list may carry settings meant for
    // others.
    const auto found = table.find(setting.name);
    if (found != table.end())
    {
        found->second(*this, setting);
    }
}

MountOptions FileSystemActor::GetMountOptions() const
{
    PROFILE_FUNCTION();
    // Returns a copy of the configured options, which can differ from those of the running mount.
    return mountOptions;
}

Config::EffectiveConfigMap FileSystemActor::GetEffectiveConfig() const
{
    PROFILE_FUNCTION();
    namespace Local = FileSystemActorSettingsLocal;
    Config::EffectiveConfigMap config;
    const auto put = [&config](const std::string& name, auto value) {
        // Writes the setting field and leaves the entry's text alone, so the default mount point
        // added at the end does not clash with it.
        config[Local::FullName(name)].setting = Config::Setting(Local::FullName(name), value);
    };
    // Every name gets an empty entry first, so the keys are present even when nothing is mounted.
    // The Windows and OSX mount points and FuseAllowOtherLinux are not filled in below and stay
    // empty.
    for (const std::string* name :
         {&Local::IoTimeout, &Local::WindowsPermissions, &Local::FileLocking, &Local::ReadAhead,
          &MountSettingNames::MountPointWindowsLabel, &Local::DefaultMountPointScheme,
          &Local::MountType, &Local::RootPoint, &MountSettingNames::MountPointLinux,
          &MountSettingNames::MountPointWindows, &MountSettingNames::MountPointOSX,
          &MountSettingNames::FuseAllowOtherLinux})
    {
        config[Local::FullName(*name)] = Config::EffectiveConfig();
    }
    if (mountedOptions)
    {
        put(Local::IoTimeout, std::uint64_t{mountedOptions->ioTimeout / 1000});
        // Booleans are reported as the numbers 0 and 1.
        put(Local::WindowsPermissions, std::uint32_t{mountedOptions->windowsPermissions});
        put(Local::FileLocking, std::uint32_t{mountedOptions->fileLocking});
        put(Local::ReadAhead, std::uint32_t{mountedOptions->readAhead});
        put(MountSettingNames::MountPointWindowsLabel, mountedOptions->driveLabel);
        put(Local::DefaultMountPointScheme, MountPointSchemeToString(static_cast<MountPointScheme>(
                                                mountedOptions->defaultMountPointScheme)));
        // Type 1 is shown as "smb" and every other value as "fuse".
        put(Local::MountType,
            mountedOptions->mountType == 1 ? std::string("smb") : std::string("fuse"));
        put(Local::RootPoint, mountedOptions->rootPoint);
        put(MountSettingNames::MountPointLinux, mountedOptions->mountPoint);
    }
    // Added whether or not a mount exists, and computed from the configured scheme, not from the
    // mounted one.
    config[Local::FullName(MountSettingNames::MountPointLinux)].text = GetDefaultMountPoint(
        static_cast<MountPointScheme>(mountOptions.defaultMountPointScheme), params.filespaceName);
    return config;
}

Config::ConfigApplyStatusList FileSystemActor::GetConfigStatus() const
{
    PROFILE_FUNCTION();
    namespace Local = FileSystemActorSettingsLocal;
    Config::ConfigApplyStatusList statuses;
    if (mountedOptions)
    {
        // With no options recorded at mount time there is nothing to compare against, so no status
        // is given.
        if (!optionsAtMount)
        {
            return statuses;
        }
        const MountOptions& atMount = *optionsAtMount;
        // Values are compared, not change flags, so setting an option back to its old value
        // withdraws the restart. With ioTimeout 30000 at mount, a new setting of 60 is stored as
        // 60000 and reported; a changed readAhead is not in this list and goes unreported.
        const std::pair<bool, const std::string*> differences[] = {
            {!Local::SameMountPoint(mountOptions.mountPoint, atMount.mountPoint),
             &MountSettingNames::MountPointLinux},
            {mountOptions.defaultMountPointScheme != atMount.defaultMountPointScheme,
             &Local::DefaultMountPointScheme},
            {mountOptions.ioTimeout != atMount.ioTimeout, &Local::IoTimeout},
            {mountOptions.mountType != atMount.mountType, &Local::MountType},
            {mountOptions.rootPoint != atMount.rootPoint, &Local::RootPoint},
        };
        for (const auto& [differs, name] : differences)
        {
            if (differs)
            {
                statuses.emplace_back(Local::FullName(*name), Local::RestartNeeded());
            }
        }
        return statuses;
    }
    // Neither mounted nor failed: a mount still to come will use the current options, so nothing
    // is pending.
    if (!mountError)
    {
        return statuses;
    }
    // A failure of kind 0 concerns the mount type, any other the mount point.
    const bool typeFailed = mountError->kind == 0;
    const std::string& name = typeFailed ? Local::MountType : MountSettingNames::MountPointLinux;
    // Only the flag of the setting that failed counts: after a mount-type failure, a new mount
    // point leaves the failure standing.
    if (typeFailed ? mountTypeChanged : mountPointChanged)
    {
        // Changed after the failure: waits for the next mount.
        statuses.emplace_back(Local::FullName(name), Local::RestartNeeded());
        return statuses;
    }
    Config::ConfigApplyStatus failed;
    failed.state = 1;
    failed.message = mountError->message;
    failed.identifier = Local::MountFailedCode;
    statuses.emplace_back(Local::FullName(name), std::move(failed));
    return statuses;
}
