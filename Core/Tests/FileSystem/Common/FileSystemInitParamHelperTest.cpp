#include "FileSystem/Common/FileSystemInitParamHelper.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace FileSystemInitParamHelperTestLocal {

using Mode = FileSystemInitializer::InitializerMode;

struct Row
{
    const char* name;
    Mode mode;
    // Only a reconfiguration reads it.
    std::uint16_t storedVersion;
    FileSystemInitParams params;
    // The version the helper holds, or 0 when it refuses with `refusal`.
    std::uint16_t version;
    std::string refusal;
};

const std::string NoEncryption = "Encryption is required for all filespace versions";
const std::string NoPassword = "Password is required for reconfiguring filespaces older than V7";
const std::string NoToken = "Workspace token is missing or invalid.";

} // namespace FileSystemInitParamHelperTestLocal

using namespace FileSystemInitParamHelperTestLocal;

TEST(FileSystemInitParamHelperTest, VersionAndEncryptionParametersAreSettledOrRefused)
{
    const Mode init = Mode::Initialize;
    const Mode reconfigure = Mode::Reconfigure;
    const std::vector<Row> rows{
        {"no encryption mode", init, 0, {}, 0, NoEncryption},
        {"mode in other case", init, 0, {{"encryptionMode", "Encrypted"}}, 0, NoEncryption},
        {"mode none", init, 0, {{"encryptionMode", "none"}}, 0, NoEncryption},
        {"mode with a blank", init, 0, {{"encryptionMode", "encrypted "}}, 0, NoEncryption},
        {"mode refused before the version is read",
         init,
         0,
         {{"filespaceVersion", "abc"}},
         0,
         NoEncryption},
        {"no version is 10", init, 6, {{"encryptionMode", "encrypted"}}, 10, ""},
        {"version 6", init, 0, {{"encryptionMode", "encrypted"}, {"filespaceVersion", "6"}}, 6, ""},
        {"blanks and a sign",
         init,
         0,
         {{"encryptionMode", "encrypted"}, {"filespaceVersion", " +6"}},
         6,
         ""},
        {"digits end at a letter",
         init,
         0,
         {{"encryptionMode", "encrypted"}, {"filespaceVersion", "10abc"}},
         10,
         ""},
        {"unsupported version",
         init,
         0,
         {{"encryptionMode", "encrypted"}, {"filespaceVersion", "2"}},
         0,
         "Invalid filespace version 2"},
        {"above the latest",
         init,
         0,
         {{"encryptionMode", "encrypted"}, {"filespaceVersion", "12"}},
         0,
         "Invalid filespace version 12"},
        // 16 bits narrowed would make these 10.
        {"wider than 16 bits",
         init,
         0,
         {{"encryptionMode", "encrypted"}, {"filespaceVersion", "65546"}},
         0,
         "Invalid filespace version 65546"},
        {"negative",
         init,
         0,
         {{"encryptionMode", "encrypted"}, {"filespaceVersion", "-65526"}},
         0,
         "Invalid filespace version -65526"},
        {"no number",
         init,
         0,
         {{"encryptionMode", "encrypted"}, {"filespaceVersion", "abc"}},
         0,
         "Invalid filespace version abc"},
        {"empty version",
         init,
         0,
         {{"encryptionMode", "encrypted"}, {"filespaceVersion", ""}},
         0,
         "Invalid filespace version "},
        {"V6 without password", reconfigure, 6, {{"workspaceAccessToken", "t"}}, 0, NoPassword},
        {"V6 empty password", reconfigure, 6, {{"password", ""}}, 0, NoPassword},
        {"V6 ignores mode and version texts",
         reconfigure,
         6,
         {{"password", "p"}, {"encryptionMode", "none"}, {"filespaceVersion", "abc"}},
         6,
         ""},
        {"V7 with only a password", reconfigure, 7, {{"password", "p"}}, 0, NoToken},
        {"V10 empty token", reconfigure, 10, {{"workspaceAccessToken", ""}}, 0, NoToken},
        {"V10 with a token", reconfigure, 10, {{"workspaceAccessToken", "t"}}, 10, ""},
        {"stored version unsupported",
         reconfigure,
         2,
         {{"password", "p"}},
         0,
         "Invalid filespace version 2"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto make = [&row] {
            return FileSystemInitParamHelper(row.params, FilespaceVersion(row.storedVersion),
                                             row.mode);
        };
        if (row.refusal.empty())
        {
            EXPECT_EQ(make().GetFilespaceVersion(), FilespaceVersion(row.version));
        }
        else
        {
            EXPECT_EQ(ThrownMessage<InvalidArgumentException>(make), row.refusal);
        }
    }
}
