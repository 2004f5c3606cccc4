/*
 * Checks how the bytes of the audit directory's crypto setting become keys in different filespace
 * versions. The tests cut a blob of known bytes to length, wrap it in a setting and pass it to the
 * parser chosen for the version. V4 takes the whole blob as one key, whatever its length, while V6
 * and later split off 32 bytes and put what follows in a second key.
 */
#include "FileSystem/Client/AuditDirCryptoSettingParser.h"

#include "ConfigManager/Setting.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace AuditDirCryptoSettingParserTestLocal {

// A blob of `size` distinct bytes, 0 bytes included, so that an offset error shows.
std::string Blob(std::size_t size)
{
    std::string blob;
    for (std::size_t i = 0; i < size; ++i)
    {
        blob.push_back(static_cast<char>(i));
    }
    return blob;
}

AuditDirCryptoKeys Parse(FilespaceVersion version, const std::string& blob)
{
    const Config::Setting setting("FileSystem.AuditDirCryptoKey", blob);
    return CreateAuditDirCryptoSettingParser(version)->Parse(setting);
}

TEST(AuditDirCryptoSettingParserTest, BlobLengthByVersion)
{
    // 70 bytes are 6 more than two 32-byte keys, so the V11 case shows the surplus dropped where
    // V4 keeps it.
    const std::string blob70 = Blob(70);
    const struct
    {
        FilespaceVersion version;
        std::size_t length;
        std::string key;
        // nullopt means no second key at all, as for an empty V6 blob; an empty string means the
        // first key used up all 32 bytes.
        std::optional<std::string> secondKey;
    } cases[] = {
        {FilespaceVersion::V3, 0, "", std::nullopt},
        {FilespaceVersion::V4, 32, blob70.substr(0, 32), std::nullopt},
        {FilespaceVersion::V4, 70, blob70, std::nullopt},
        {FilespaceVersion::V4, 20, blob70.substr(0, 20), std::nullopt},
        {FilespaceVersion::V6, 0, "", std::nullopt},
        {FilespaceVersion::V6, 32, blob70.substr(0, 32), std::string()},
        {FilespaceVersion::V7, 40, blob70.substr(0, 32), blob70.substr(32, 8)},
        {FilespaceVersion::V11, 64, blob70.substr(0, 32), blob70.substr(32, 32)},
        {FilespaceVersion::V11, 70, blob70.substr(0, 32), blob70.substr(32, 32)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version.ToString() + " / " + std::to_string(c.length));
        const AuditDirCryptoKeys keys = Parse(c.version, blob70.substr(0, c.length));
        EXPECT_EQ(std::string(keys.key), c.key);
        // Must be an ASSERT: it leaves the test on a mismatch, before an empty optional could be
        // dereferenced below.
        ASSERT_EQ(keys.secondKey.has_value(), c.secondKey.has_value());
        if (c.secondKey)
        {
            EXPECT_EQ(std::string(*keys.secondKey), *c.secondKey);
        }
    }
}

TEST(AuditDirCryptoSettingParserTest, ShortBlobFromVersionSixIsOutOfRange)
{
    for (const std::size_t length : {1u, 20u, 31u})
    {
        EXPECT_THROW(Parse(FilespaceVersion::V6, Blob(length)), std::out_of_range) << length;
    }
    // A value that is no blob at all is refused, not read as one.
    const Config::Setting number("FileSystem.AuditDirCryptoKey", std::uint32_t{7});
    EXPECT_THROW(AuditDirCryptoSettingParser().Parse(number), std::runtime_error);
    EXPECT_THROW(V4::AuditDirCryptoSettingParser().Parse(number), std::runtime_error);
}

} // namespace AuditDirCryptoSettingParserTestLocal
