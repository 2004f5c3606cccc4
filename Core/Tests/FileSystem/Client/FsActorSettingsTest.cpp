/*
 * Checks how settings reach the file system actor's mount options, limits and flags, and how the
 * actor reports them back. Settings go in through a reconfigure call on a running actor, and the
 * results are read through its interfaces or straight from its fields. The later tests set the
 * options configured now against those recorded at the last mount. What differs there shows up as
 * waiting for a remount, while the effective configuration keeps describing the mount in force.
 */
#include "FileSystem/Client/MountPointScheme.h"
#include "Support/FileSystem/FsActorWorld.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace FsActorSettingsTestLocal {

using FsActorTest::FsActorWorld;
using FsActorTest::ProbedFileSystemActor;

// The three builders fix the type a setting holds. The type matters, since a number given where a
// text is expected makes the reconfigure call throw.
Config::Setting Text(const std::string& fullName, const std::string& value)
{
    return Config::Setting(fullName, value);
}

// Turns a plain literal into a 32-bit value, the width used here for switches, timeouts and modes.
Config::Setting Number(const std::string& fullName, std::uint32_t value)
{
    return Config::Setting(fullName, value);
}

// Same for 64-bit values, which the limits use.
Config::Setting Large(const std::string& fullName, std::uint64_t value)
{
    return Config::Setting(fullName, value);
}

class FsActorSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(world.Start()); }

    // An exception thrown while the settings are applied comes out of this call, which the tests
    // of refused values rely on.
    void Apply(const Config::SettingList& settings)
    {
        world.Call(&Config::Configurable::Reconfigure, settings);
    }

    ProbedFileSystemActor& Actor() { return world.ActorOfHost(); }

    // Records a mount with the options configured now, as the filespace client reports it.
    void Mount()
    {
        // Fills both records of the mount from the same options. Settings applied afterwards
        // change the configured options and leave these copies as they were.
        Actor().mountedOptions = Actor().mountOptions;
        Actor().optionsAtMount = Actor().mountOptions;
    }

    FsActorWorld world;
};

TEST_F(FsActorSettingsTest, MountSettingsReachTheMountOptionsByNameWhateverTheSection)
{
    // One name carries the FilespaceConfig section and still has to reach the mount options. The
    // unknown name at the end must be passed over without an error.
    Apply({Number("FileSystem.IoTimeout", 150), Number("FileSystem.WindowsPermissions", 0),
           Number("FileSystem.FileLocking", 0), Number("FileSystem.ReadAhead", 4096),
           Text("FileSystem.MountPointLinux", "/mnt/projects"),
           Text("FileSystem.MountPointWindowsLabel", "Projects"),
           Text("FileSystem.RootPoint", "/team"), Number("FileSystem.DriverDebugLogs", 1),
           Number("FileSystem.FuseAllowOtherLinux", 1), Text("FileSystem.MountType", "smb"),
           Text("FilespaceConfig.DefaultMountPointScheme", "GenericVolume"),
           Text("FileSystem.UnknownSetting", "ignored")});

    const MountOptions options = world.Call(&FileSystemControl::GetMountOptions);
    // The timeout is multiplied by 1000 on the way in, so 150 becomes 150000. The read-ahead value
    // below is taken over as it is.
    EXPECT_EQ(options.ioTimeout, 150000u);
    EXPECT_FALSE(options.windowsPermissions);
    EXPECT_FALSE(options.fileLocking);
    EXPECT_EQ(options.readAhead, 4096u);
    EXPECT_EQ(options.mountPoint, "/mnt/projects");
    EXPECT_EQ(options.driveLabel, "Projects");
    EXPECT_EQ(options.rootPoint, "/team");
    EXPECT_TRUE(options.driverDebugLogs);
    EXPECT_TRUE(options.allowOther);
    // The text "smb" is stored as the number 1, and "GenericVolume" below likewise.
    EXPECT_EQ(options.mountType, 1u);
    EXPECT_EQ(options.defaultMountPointScheme, 1u);
}

TEST_F(FsActorSettingsTest, SchemeAndMountTypeTextsAreExact)
{
    struct Case
    {
        std::string scheme;
        std::uint32_t expectedScheme;
        std::string type;
        std::uint32_t expectedType;
    };
    // Matching is case-sensitive. "SMB" and an empty type give 0, the same as "fuse", while
    // "userhome" and an empty scheme give 2, which is neither of the two known schemes.
    for (const Case& c : std::vector<Case>{{"UserHome", 0, "smb", 1},
                                           {"GenericVolume", 1, "SMB", 0},
                                           {"userhome", 2, "fuse", 0},
                                           {"", 2, "", 0}})
    {
        Apply({Text("FileSystem.DefaultMountPointScheme", c.scheme),
               Text("FileSystem.MountType", c.type)});
        // All rows run on one actor, so an unknown text must actively replace the value left by
        // the row before: "userhome" turns 1 into 2.
        EXPECT_EQ(Actor().mountOptions.defaultMountPointScheme, c.expectedScheme) << c.scheme;
        EXPECT_EQ(Actor().mountOptions.mountType, c.expectedType) << c.type;
    }
}

TEST_F(FsActorSettingsTest, MountPointChangeIgnoresCaseAndTrailingSeparators)
{
    Apply({Text("FileSystem.MountPointLinux", "/mnt/Projects")});
    EXPECT_TRUE(Actor().mountPointChanged);
    // The flag was just set to true, so it has to be worked out again on each apply. Differences
    // in case and one or two trailing slashes count as the same folder.
    for (const std::string same : {"/mnt/projects", "/MNT/PROJECTS/", "/mnt/Projects//"})
    {
        Apply({Text("FileSystem.MountPointLinux", same)});
        EXPECT_FALSE(Actor().mountPointChanged) << same;
    }
    Apply({Text("FileSystem.MountPointLinux", "/mnt/other")});
    EXPECT_TRUE(Actor().mountPointChanged);
    // The macOS name is another platform's setting.
    Apply({Text("FileSystem.MountPointOSX", "/Volumes/x")});
    // The macOS value must leave the Linux mount point untouched, although both settings concern a
    // mount point.
    EXPECT_EQ(Actor().mountOptions.mountPoint, "/mnt/other");
}

TEST_F(FsActorSettingsTest, LimitsAndFlagsTakeEffect)
{
    // The numbers all differ, so a limit stored in the wrong field would show. The limits also
    // come from two sections.
    Apply({Large("FilespaceConfig.MaxFsSize", 1000), Large("FileSystem.MaxFsEntries", 20),
           Large("FileSystem.MaxStorageSize", 3000), Large("FileSystem.MaxExternalFilesSize", 40),
           Large("FileSystem.MaxExternalFilesCount", 5),
           Number("FileSystem.ValidateExtendedAttributes", 1),
           Number("FileSystem.ExternalFilesEnabled", 1),
           Text("FileSystem.LockingExtensions", "indd, revit:dat")});

    const FsLimits limits = world.Call(&FileSystem::GetLimits);
    // Fields not set here keep their defaults, so comparing the whole structure also checks that
    // no other limit was changed.
    FsLimits expected;
    expected.maxFsSize = 1000;
    expected.maxFsEntries = 20;
    expected.maxStorageSize = 3000;
    expected.maxExternalFilesSize = 40;
    expected.maxExternalFilesCount = 5;
    EXPECT_EQ(limits, expected);
    EXPECT_TRUE(Actor().validateExtendedAttributes);
    EXPECT_EQ(Actor().externalFilesEnabled, Config::OptionalBoolean::True);
    // The setting lists extensions without the dot, and its entry "indd" has to match a path
    // ending in ".indd".
    EXPECT_TRUE(Actor().lockingExtensions.IsLockingExtension("/a/b.indd", ""));

    // 2: disabled after having been enabled.
    Apply({Number("FileSystem.ExternalFilesEnabled", 2)});
    // The setting has more states than a plain switch: 1 gave True above and 2 gives False.
    EXPECT_EQ(Actor().externalFilesEnabled, Config::OptionalBoolean::False);
}

TEST_F(FsActorSettingsTest, AFailingSettingKeepsTheEarlierAndSkipsTheLater)
{
    // Settings are applied in list order and are not rolled back. The timeout of 7 is already
    // stored as 7000 when the access mode throws, and the read-ahead after it is not reached.
    EXPECT_THROW(
        Apply({Number("FileSystem.IoTimeout", 7), Number("FileSystem.FileSystemAccessMode", 2),
               Number("FileSystem.ReadAhead", 99)}),
        InvalidArgumentException);
    EXPECT_EQ(Actor().mountOptions.ioTimeout, 7000u);
    EXPECT_EQ(Actor().mountOptions.readAhead, 0u);

    // A value of the wrong kind is refused the same way.
    EXPECT_THROW(Apply({Number("FileSystem.MountType", 1)}), std::runtime_error);
    // The mode in force changes nothing.
    EXPECT_NO_THROW(Apply({Number("FileSystem.FileSystemAccessMode", 0)}));
}

TEST_F(FsActorSettingsTest, AuditKeyIsParsedForTheVersion)
{
    // The blob has 40 characters: the first 32 become the key and the remaining 8 the second key.
    Apply({Text("FileSystem.AuditDirCryptoKey", std::string(32, 'a') + std::string(8, 'b'))});
    // Stops the test here if no key was stored, because the next lines dereference the optional.
    ASSERT_TRUE(Actor().auditDirCryptoKey.has_value());
    EXPECT_EQ(Actor().auditDirCryptoKey->key, SecureString(32, 'a'));
    EXPECT_EQ(Actor().auditDirCryptoKey->secondKey, SecureString(8, 'b'));
    // Too short a blob is refused and the key in force stays.
    EXPECT_ANY_THROW(Apply({Text("FileSystem.AuditDirCryptoKey", "short")}));
    // Shows that the key in force is replaced after the new blob has been parsed, not before.
    EXPECT_EQ(Actor().auditDirCryptoKey->key, SecureString(32, 'a'));
}

TEST_F(FsActorSettingsTest, EffectiveConfigHoldsTheLinuxDefaultMountPoint)
{
    // A scheme is set but no mount point, so the reported path has to come from the scheme's
    // default.
    Apply({Text("FileSystem.DefaultMountPointScheme", "GenericVolume")});
    Config::EffectiveConfigMap config = world.Call(&Config::Configurable::GetEffectiveConfig);

    const std::string defaultMountPoint =
        GetDefaultMountPoint(MountPointScheme::GenericVolume, "Projects.zelto");
    // Without this, two empty texts would satisfy the comparison below.
    ASSERT_FALSE(defaultMountPoint.empty());
    EXPECT_EQ(config["FileSystem.MountPointLinux"].text, defaultMountPoint);
    // The default appears as text alone. The setting part stays empty while nothing is mounted,
    // even though a scheme has been applied.
    EXPECT_FALSE(config["FileSystem.MountPointLinux"].setting.has_value());
    for (const char* empty : {"FileSystem.MountPointOSX", "FileSystem.MountPointWindows",
                              "FileSystem.FuseAllowOtherLinux", "FileSystem.IoTimeout",
                              "FileSystem.MountType", "FileSystem.RootPoint"})
    {
        // The count is checked before the subscript is used, because the map's subscript operator
        // would insert a missing name and hide its absence.
        ASSERT_EQ(config.count(empty), 1u) << empty;
        EXPECT_FALSE(config[empty].text.has_value()) << empty;
        EXPECT_FALSE(config[empty].setting.has_value()) << empty;
    }
    // Catches additional names as well, including an entry that a lookup above might have
    // inserted.
    EXPECT_EQ(config.size(), 12u);
}

TEST_F(FsActorSettingsTest, EffectiveConfigReportsTheCurrentMount)
{
    Apply({Number("FileSystem.IoTimeout", 150), Text("FileSystem.MountPointLinux", "/mnt/p"),
           Text("FileSystem.MountType", "other")});
    Mount();
    // Later changes wait for the next mount; the report shows the mount in force.
    Apply({Number("FileSystem.IoTimeout", 9)});

    Config::EffectiveConfigMap config = world.Call(&Config::Configurable::GetEffectiveConfig);
    ASSERT_TRUE(config["FileSystem.IoTimeout"].setting.has_value());
    // Reported in the unit of the setting: 150, not the 150000 held in the mount options, and not
    // the 9 applied after the mount.
    EXPECT_EQ(config["FileSystem.IoTimeout"].setting->AsUint64(), 150u);
    // The type was given as "other", which is stored like "fuse" and so is reported by that name.
    EXPECT_EQ(config["FileSystem.MountType"].setting->AsString(), "fuse");
    // No scheme was applied in this test, so this is the name reported for the default.
    EXPECT_EQ(config["FileSystem.DefaultMountPointScheme"].setting->AsString(), "UserHome");
    EXPECT_EQ(config["FileSystem.MountPointLinux"].setting->AsString(), "/mnt/p");
    EXPECT_TRUE(config["FileSystem.MountPointLinux"].text.has_value());
    EXPECT_FALSE(config["FileSystem.MountPointOSX"].setting.has_value());
}

TEST_F(FsActorSettingsTest, ApplyStatusWhileMountedListsWhatWaitsForARemount)
{
    Apply({Text("FileSystem.MountPointLinux", "/mnt/p")});
    Mount();
    // Configured and mounted options are equal right after a mount, so the list is empty.
    EXPECT_TRUE(world.Call(&Config::Configurable::GetConfigStatus).empty());

    // Same folder: nothing waits.
    Apply({Text("FileSystem.MountPointLinux", "/MNT/P/"), Number("FileSystem.ReadAhead", 5)});
    // The read-ahead value now differs from the mount as well, but it is not among the settings
    // reported as waiting.
    EXPECT_TRUE(world.Call(&Config::Configurable::GetConfigStatus).empty());

    Apply({Text("FileSystem.MountType", "fuse"), Text("FileSystem.RootPoint", "/r"),
           Text("FileSystem.MountPointLinux", "/mnt/q")});
    const Config::ConfigApplyStatusList statuses =
        world.Call(&Config::Configurable::GetConfigStatus);
    std::vector<std::string> names;
    for (const auto& [name, status] : statuses)
    {
        names.push_back(name);
        // State 0 with a restart needed and no message means waiting. The failed mount in the next
        // test gives state 1 and a message.
        EXPECT_EQ(status.state, 0u);
        EXPECT_TRUE(status.restartNeeded);
        EXPECT_TRUE(status.message.empty());
    }
    // The order belongs to the report and not to the call: the mount point was applied last and is
    // listed first.
    EXPECT_EQ(names, (std::vector<std::string>{"FileSystem.MountPointLinux", "FileSystem.MountType",
                                               "FileSystem.RootPoint"}));
}

TEST_F(FsActorSettingsTest, ApplyStatusAfterAFailedMount)
{
    struct Case
    {
        // Decides which setting the failure is reported under: 1 for the mount point, 0 for the
        // mount type.
        std::uint32_t kind;
        const char* key;
        Config::Setting change;
    };
    for (const Case& c :
         {Case{1, "FileSystem.MountPointLinux", Text("FileSystem.MountPointLinux", "/mnt/new")},
          Case{0, "FileSystem.MountType", Text("FileSystem.MountType", "fuse")}})
    {
        // Both rounds use the same actor and the first one ends with a changed mount point.
        // Without the reset, that change would still count in the second round.
        Actor().mountPointChanged = false;
        Actor().mountTypeChanged = false;
        // Planted directly in the actor, so no real mount has to fail.
        Actor().mountError = MountError{c.kind, "mount refused"};

        Config::ConfigApplyStatusList statuses = world.Call(&Config::Configurable::GetConfigStatus);
        // Ends the test unless there is exactly one entry, since the lines below index it.
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0].first, c.key);
        EXPECT_EQ(statuses[0].second.state, 1u);
        EXPECT_EQ(statuses[0].second.message, "mount refused");
        EXPECT_EQ(statuses[0].second.identifier, "Filesystem.Mount.Failed");
        EXPECT_FALSE(statuses[0].second.restartNeeded);

        // Changed after the failure: waits for the next mount.
        Apply({c.change});
        // The test does not clear the error itself. Applying a change to the failed setting is
        // enough to move its entry from state 1 to state 0 and to empty the identifier.
        statuses = world.Call(&Config::Configurable::GetConfigStatus);
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0].first, c.key);
        EXPECT_EQ(statuses[0].second.state, 0u);
        EXPECT_TRUE(statuses[0].second.identifier.empty());
        EXPECT_TRUE(statuses[0].second.restartNeeded);
    }
}

} // namespace FsActorSettingsTestLocal
