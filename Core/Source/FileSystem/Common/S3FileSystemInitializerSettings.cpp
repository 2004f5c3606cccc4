/*
 * Defines the one setting that holds the sandbox key table and turns its hexadecimal text into
 * bytes. The definition's check and ParseSandboxKeyTable both go through TryParse, so a text that
 * passes the check can also be parsed. TryParse reports a bad text as an empty optional, which the
 * check turns into a refusal and ParseSandboxKeyTable into an exception.
 */
#include "FileSystem/Common/S3FileSystemInitializerSettings.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <optional>

namespace S3FileSystemInitializerSettingsLocal {

// A fixed table of this program; the issuer of sandbox credentials scrambles with the same one.
const char* const DefaultSandboxKeyTable =
    "5a17c3e88d2f41b69e0c7a53f1d42b8e6c19a7f03d5e82b4c6917ae0f35d2c48b19e7a";

std::optional<SandboxKeyTable> TryParse(const std::string& text)
{
    SandboxKeyTable table{};
    // Checked before the loop, so that index 2 * i + 1 stays inside the text: with 35 bytes the
    // last pair is at 68 and 69.
    if (text.size() != 2 * table.size())
    {
        return std::nullopt;
    }
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
        {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f')
        {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F')
        {
            return c - 'A' + 10;
        }
        return -1;
    };
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        const int high = digit(text[2 * i]);
        const int low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0)
        {
            return std::nullopt;
        }
        // The first digit is the high half: "1F" gives 1 * 16 + 15 = 31. The largest pair, "ff",
        // gives 255, so the cast loses nothing.
        table[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return table;
}

} // namespace S3FileSystemInitializerSettingsLocal

const Config::SettingDefinitionList& GetS3FileSystemInitializerSettingDefinitions()
{
    using namespace S3FileSystemInitializerSettingsLocal;
    using Config::SettingDefinition;
    // The lambda runs on the first call only; later calls return the same list, so the reference
    // stays valid.
    static const Config::SettingDefinitionList definitions = [] {
        Config::SettingProperties table(
            TupleElement::FromString(DefaultSandboxKeyTable), SettingDefinition::Immediate,
            SettingDefinition::HubOnly, SettingDefinition::Internal,
            "Table that unscrambles the object-store credentials of sandbox filespaces.",
            "35 bytes as 70 hexadecimal digits",
            [](const TupleElement& value) {
                // The type is tested first, so TextAsString is called on text elements only.
                return value.GetType() == TupleElementType::Text &&
                       TryParse(value.TextAsString()).has_value();
            },
            nullptr, nullptr, SettingDefinition::None, SettingDefinition::Global);
        return Config::SettingDefinitionList{
            SettingDefinition("InitializerTuning", "S3SandboxKeyTable", std::move(table))};
    }();
    return definitions;
}

SandboxKeyTable ParseSandboxKeyTable(const std::string& text)
{
    const std::optional<SandboxKeyTable> table =
        S3FileSystemInitializerSettingsLocal::TryParse(text);
    if (!table)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid sandbox key table"));
    }
    return *table;
}
