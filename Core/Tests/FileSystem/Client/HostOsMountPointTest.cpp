/*
 * Checks how mount point schemes and mount types convert to and from text, and which default mount
 * point follows from a scheme and a name. The path test sets HOME and USER for its own duration,
 * so its results do not depend on who runs it.
 */
#include "Common/FileSystem/MountPoints.h"
#include "FileSystem/Client/MountPointScheme.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace HostOsMountPointTestLocal {

TEST(HostOsMountPointTest, SchemesParseAndFormat)
{
    // Matching is exact: a different case, a trailing space or an empty text all fall back to
    // SystemPath.
    const struct
    {
        const char* text;
        MountPointScheme scheme;
    } parsed[] = {
        {"UserHome", MountPointScheme::UserHome},
        {"GenericVolume", MountPointScheme::GenericVolume},
        {"SystemPath", MountPointScheme::SystemPath},
        {"userhome", MountPointScheme::SystemPath},
        {"", MountPointScheme::SystemPath},
        {"GenericVolume ", MountPointScheme::SystemPath},
    };
    for (const auto& c : parsed)
    {
        EXPECT_EQ(ParseMountPointScheme(c.text), c.scheme) << c.text;
    }
    EXPECT_EQ(MountPointSchemeToString(MountPointScheme::UserHome), "UserHome");
    EXPECT_EQ(MountPointSchemeToString(MountPointScheme::GenericVolume), "GenericVolume");
    EXPECT_EQ(MountPointSchemeToString(MountPointScheme::SystemPath), "SystemPath");
    // A value outside the enumeration formats as an empty string, whereas an unknown mount type
    // below formats as "fuse".
    EXPECT_EQ(MountPointSchemeToString(static_cast<MountPointScheme>(3)), "");
}

TEST(HostOsMountPointTest, TypesParseAndFormat)
{
    EXPECT_EQ(ParseMountType("smb"), MountType::Smb);
    EXPECT_EQ(ParseMountType("SMB"), MountType::Fuse);
    EXPECT_EQ(ParseMountType("fuse"), MountType::Fuse);
    EXPECT_EQ(ParseMountType(""), MountType::Fuse);
    EXPECT_EQ(MountTypeToString(MountType::Smb), "smb");
    EXPECT_EQ(MountTypeToString(MountType::Fuse), "fuse");
    EXPECT_EQ(MountTypeToString(static_cast<MountType>(7)), "fuse");
}

// Sets an environment variable for a scope and restores it.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value)
        : name(name)
    {
        if (const char* old = std::getenv(name))
        {
            // Copied into a string, because the pointer from getenv may no longer be valid once
            // setenv has run.
            previous = old;
        }
        setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        // Without a previous value the variable is removed again, so unset and set to empty stay
        // distinct.
        if (previous)
        {
            setenv(name, previous->c_str(), 1);
        }
        else
        {
            unsetenv(name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive this object; the string literals used
    // here do.
    const char* name;
    std::optional<std::string> previous;
};

TEST(HostOsMountPointTest, DefaultMountPoints)
{
    // The trailing slash is deliberate: the expected path must not contain a double one.
    ScopedEnv home("HOME", "/home/someone/");
    ScopedEnv user("USER", "someone");
    // The name is split at its last dot, so "a.b.beta" becomes "beta" and "a.b", giving
    // /mnt/beta/a.b. Only SystemPath uses the part after the dot; without a dot the whole name
    // serves as both parts, giving /mnt/alpha/alpha.
    const struct
    {
        MountPointScheme scheme;
        const char* name;
        const char* expected;
    } cases[] = {
        {MountPointScheme::UserHome, "alpha.beta", "/home/someone/Zelto/alpha"},
        {MountPointScheme::GenericVolume, "alpha.beta", "/media/someone/alpha"},
        {MountPointScheme::SystemPath, "alpha.beta", "/mnt/beta/alpha"},
        {MountPointScheme::SystemPath, "a.b.beta", "/mnt/beta/a.b"},
        {MountPointScheme::UserHome, "alpha", "/home/someone/Zelto/alpha"},
        {MountPointScheme::GenericVolume, "alpha", "/media/someone/alpha"},
        {MountPointScheme::SystemPath, "alpha", "/mnt/alpha/alpha"},
        {static_cast<MountPointScheme>(3), "alpha.beta", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(GetDefaultMountPoint(c.scheme, c.name), c.expected)
            << MountPointSchemeToString(c.scheme) << " " << c.name;
    }
}

} // namespace HostOsMountPointTestLocal
