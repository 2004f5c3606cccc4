/*
 * Builds the lists that define a filespace's own settings and maps "FileSystem" limits to their
 * "FilespaceConfig" counterparts. Each list starts as a table of rows; MakeList passes every row
 * to MakeDefinition, which adds what they all share, such as the section and the global scope. The
 * finished list sits in a function-local static, so callers share one read-only instance. The
 * legacy limit names come from GetLegacyLimitSettingName for both the definitions and the key
 * pairs, so the two cannot drift apart. Only definitions are made here; no setting's value is read
 * or written.
 */
#include "FileSystem/Common/FilespaceSettings.h"

#include "Common/Tuple/Tuple.h"
#include "Common/Tuple/TupleElement.h"
#include "ConfigManager/SettingConverters.h"
#include "ConfigManager/SettingName.h"
#include "ConfigManager/SettingValidators.h"
#include "FileSystem/Common/FileSystemAccessMode.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace FilespaceSettingsLocal {

using Config::SettingDefinition;
using Def = SettingDefinition;

// Every setting here lives in the global scope only.
constexpr std::uint8_t GlobalOnly = Def::Global;
// Carried by most definitions here; nothing in the filespace reads it.
constexpr std::uint8_t LevelInternal = Def::Internal;

// Pointers to literals are constant-initialised, so they are already usable when a list is built
// during the dynamic initialisation of another source; a global std::string might not be.
const char* const SizeUnits = "Supported units: B, MB, GB, TB.";
const char* const FlagHint = "0 - No, 1 - Yes";

enum class Converters
{
    None,
    FlagWords,
    DataSize,
};

// One row of a definition table; the default is the only element of `defaultValue`.
struct Row
{
    std::string name;
    Tuple defaultValue;
    // This and the next two fields share one integer type and rows are filled by position, so
    // swapping their values in a row compiles without complaint. Keep the order edit, level,
    // encryption in each initialiser.
    std::uint8_t edit;
    std::uint8_t level;
    std::uint8_t encryption;
    std::string description;
    std::string hint;
    Config::SettingValidator validator;
    Converters converters;
};

// Turns a row into a full definition. It takes the default with Get(0), so the tuple must hold an
// element, and a second one would be ignored.
SettingDefinition MakeDefinition(const char* section, const Row& row)
{
    Config::SettingInputConverter input;
    Config::SettingDisplayConverter display;
    // With Converters::None both converters stay default-constructed. FlagWords sets only the
    // input side, whereas DataSize sets both, so sizes are converted on the way in and formatted
    // on the way out.
    if (row.converters == Converters::FlagWords)
    {
        input = [](const std::string& text, const std::string& context) {
            return Config::ConvertBooleanWord(text, context);
        };
    }
    else if (row.converters == Converters::DataSize)
    {
        input = [](const std::string& text, const std::string& context) {
            return Config::ConvertBinaryDataSize(text, context);
        };
        display = [](const std::string& text) { return Config::FormatBinaryDataSize(text); };
    }
    return Config::MakeSettingEntry(
        {section, row.name},
        Config::SettingProperties(row.defaultValue.Get(0), Def::Immediate, row.edit, row.level,
                                  row.encryption, GlobalOnly, row.description, row.hint,
                                  row.validator, std::move(input), std::move(display)));
}

Config::SettingDefinitionList MakeList(const char* section, const std::vector<Row>& rows)
{
    Config::SettingDefinitionList list;
    list.reserve(rows.size());
    for (const Row& row : rows)
    {
        list.push_back(MakeDefinition(section, row));
    }
    return list;
}

Tuple Text(const std::string& text = {})
{
    return MakeTuple(text);
}

// The parameter type decides what goes into the tuple: a bare literal 0 passed to MakeTuple would
// be an int, not the unsigned 32-bit value that the settings checked with IsUint32Flag start from.
Tuple Uint32(std::uint32_t value)
{
    return MakeTuple(value);
}

Tuple Uint64(std::uint64_t value)
{
    return MakeTuple(value);
}

// `what` must be a complete sentence with its full stop, because the shared text is appended after
// a single space.
std::string LimitDescription(const std::string& what)
{
    return what + " The option must always be preceded by the '--global' option. Setting it to 0 "
                  "removes the limit.";
}

// Functions rather than constants: a list may be built while other sources are still being
// initialised.
std::string FsSizeDescription()
{
    return LimitDescription("Sets the maximum file system size.");
}

std::string FsEntriesDescription()
{
    return LimitDescription("Maximum number of entries (files + directories + symlinks).");
}

std::string StorageSizeDescription()
{
    return LimitDescription("Sets the maximum object storage consumed by user data.");
}

using Config::IsText;

} // namespace FilespaceSettingsLocal

namespace Config {

const SettingDefinitionList& GetFilespaceInitSettings()
{
    using namespace FilespaceSettingsLocal;
    // The lambda runs on the first call. C++ makes other threads wait for it, and if it throws,
    // the static stays uninitialised and the next call builds the list again. The other list
    // functions here rely on the same rule.
    static const SettingDefinitionList definitions = [] {
        auto row = [](const char* name, Tuple defaultValue) {
            return Row{name, std::move(defaultValue), Def::No, LevelInternal, Def::None, "", "",
                       {},   Converters::None};
        };
        return MakeList("FilespaceInit", {
                                             row("fileSystemName", Text()),
                                             row("listBucketPermissionRequired", Uint32(1)),
                                             row("filespaceVersion", Uint32(0)),
                                             row("encryptionMode", Text()),
                                             row("serverRSAPublic", Text()),
                                             row("MasterKey", Text()),
                                             row("RSAPrivate", Text()),
                                             row("RSAPublic", Text()),
                                         });
    }();
    return definitions;
}

const SettingDefinitionList& GetFilespaceConfigSettings()
{
    using namespace FilespaceSettingsLocal;
    static const SettingDefinitionList definitions = [] {
        auto row = [](const std::string& name, Tuple defaultValue, const char* description) {
            return Row{
                name, std::move(defaultValue), Def::No, LevelInternal, Def::None, description, "",
                {},   Converters::None};
        };
        auto flag = [](const char* name, const char* description) {
            return Row{name,        Uint32(0), Def::No,       LevelInternal,        Def::None,
                       description, FlagHint,  &IsUint32Flag, Converters::FlagWords};
        };
        // `legacyName` takes the name used on the "FileSystem" side: "MaxFsSize" produces a row
        // called "dataLimit". A name that GetLegacyLimitSettingName does not know would produce a
        // row with an empty name, so a new limit needs its entry there first.
        auto limit = [](const char* legacyName, const std::string& description,
                        Converters converters) {
            return Row{GetLegacyLimitSettingName(legacyName),
                       Uint64(0),
                       Def::Admin,
                       LevelInternal,
                       Def::None,
                       description,
                       converters == Converters::DataSize ? SizeUnits : "",
                       {},
                       converters};
        };
        // A SAS token is kept as two texts, both empty until one is configured.
        Row accessToken =
            row("accessTokenConfig", MakeTuple(MakeTuple(std::string(), std::string())),
                "ObjectStore: SAS token");
        // row() gives its entries Def::None, so the encryption is replaced before the list is
        // assembled; no other setting in this list has any. The nested default is needed because
        // Get(0) in MakeDefinition strips the outer tuple and leaves the pair of texts.
        accessToken.encryption = Def::ClientAndServerSide;
        return MakeList("FilespaceConfig",
                        {
                            row("blockSize", Uint32(256), "Block size in KiB."),
                            row("objectStore", Text(), "ObjectStore: type"),
                            accessToken,
                            row("bucketName", Text(), "ObjectStore: BucketName"),
                            row("objectPrefix", Text(), "ObjectStore: ObjectPrefix"),
                            row("provider", Text(), "ObjectStore: Provider"),
                            row("region", Text(), "ObjectStore: Region"),
                            row("storageClass", Text("standard"), "ObjectStore: Storage Class"),
                            row("endpoint", Text(), "ObjectStore: Endpoint"),
                            row("protocol", Text(), "ObjectStore: Protocol"),
                            flag("locationConstraint", "ObjectStore: Use LocationConstraint"),
                            flag("virtualAddressing", "ObjectStore: Use VirtualAddressing"),
                            row("proxy", Text(), "Proxy"),
                            row("reconfigureSequence", Uint64(0), "ObjectStore config sequence"),
                            limit("MaxFsSize", FsSizeDescription(), Converters::DataSize),
                            limit("MaxFsEntries", FsEntriesDescription(), Converters::None),
                            limit("MaxStorageSize", StorageSizeDescription(), Converters::DataSize),
                        });
    }();
    return definitions;
}

const SettingDefinitionList& GetRemoteRekeySettings()
{
    using namespace FilespaceSettingsLocal;
    static const SettingDefinitionList definitions = [] {
        // Administrators only: a change makes every client adopt new object-store credentials.
        auto row = [](const char* name, const char* label, const char* explanation) {
            // All four texts start empty and carry the same client and server side encryption as
            // the SAS token, because they hold access keys.
            return Row{name,  Text(),      Def::Admin, LevelInternal,   Def::ClientAndServerSide,
                       label, explanation, &IsText,    Converters::None};
        };
        return MakeList(
            "RemoteRekey",
            {
                row("pendingAccessKeyId", "Access key ID pending rotation by a client",
                    "The pending Access key ID stored as part of a remote rekey request to be "
                    "automatically completed on the client."),
                row("pendingSecretKey", "Secret key pending rotation by a client",
                    "The pending Secret key stored as part of a remote rekey request to be "
                    "automatically completed on the client."),
                row("rotatedAccessKeyId", "Access key ID rotated by a client",
                    "The Access key ID that was last rotated by a client remotely and is ready for "
                    "revocation."),
                row("rotatedSecretKey", "Secret key rotated by a client",
                    "The Secret key that was last rotated by a client remotely and is ready for "
                    "revocation."),
            });
    }();
    return definitions;
}

const SettingDefinitionList& GetLegacyFileSystemLimitSettings()
{
    using namespace FilespaceSettingsLocal;
    static const SettingDefinitionList definitions = [] {
        auto limit = [](const char* name, const std::string& description, Converters converters) {
            // The first three limits share their descriptions with the rows in
            // GetFilespaceConfigSettings but differ in name and in level, which is Basic here.
            // MaxFsEntries and MaxExternalFilesCount are counts, so they get neither the size
            // converters nor the unit hint.
            return Row{name,
                       Uint64(0),
                       Def::Admin,
                       Def::Basic,
                       Def::None,
                       description,
                       converters == Converters::DataSize ? SizeUnits : "",
                       {},
                       converters};
        };
        return MakeList(
            "FileSystem",
            {
                limit("MaxFsSize", FsSizeDescription(), Converters::DataSize),
                limit("MaxFsEntries", FsEntriesDescription(), Converters::None),
                limit("MaxStorageSize", StorageSizeDescription(), Converters::DataSize),
                limit("MaxExternalFilesSize",
                      LimitDescription("Sets the maximum total size of external files."),
                      Converters::DataSize),
                limit("MaxExternalFilesCount",
                      LimitDescription("Sets the maximum number of external files."),
                      Converters::None),
                Row{"FileSystemAccessMode", Uint32(0), Def::No, LevelInternal, Def::None,
                    "Indicates whether the filespace is put in read-only mode",
                    DescribeFileSystemAccessModes(), &IsUint32Flag, Converters::FlagWords},
            });
    }();
    return definitions;
}

} // namespace Config

std::string GetLegacyLimitSettingName(const char* name)
{
    // Single source of the legacy names. Changing a right-hand text renames the setting in
    // GetFilespaceConfigSettings and the key in the counterpart pairs together, so a value stored
    // under the old name would not be found under the new one.
    static const std::pair<const char*, const char*> names[] = {
        {"MaxFsSize", "dataLimit"},
        {"MaxFsEntries", "entriesLimit"},
        {"MaxStorageSize", "storageLimit"},
    };
    for (const auto& [limit, legacy] : names)
    {
        // strcmp on a null pointer is undefined, so a null name skips the comparison and ends at
        // the empty result.
        if (name != nullptr && std::strcmp(name, limit) == 0)
        {
            return legacy;
        }
    }
    return {};
}

LimitSettingCounterpart MakeLimitSettingCounterpart(const char* name)
{
    // For "MaxFsSize" this gives "FileSystem.MaxFsSize" and "FilespaceConfig.dataLimit". The name
    // is not checked: an unknown one still yields a pair, its second key built from an empty name.
    return {Config::JoinSettingName("FileSystem", name),
            Config::JoinSettingName("FilespaceConfig", GetLegacyLimitSettingName(name))};
}

const std::vector<LimitSettingCounterpart>& GetLimitSettingCounterparts()
{
    static const std::vector<LimitSettingCounterpart> counterparts{
        MakeLimitSettingCounterpart("MaxFsSize"),
        MakeLimitSettingCounterpart("MaxFsEntries"),
        MakeLimitSettingCounterpart("MaxStorageSize"),
    };
    return counterparts;
}

std::optional<std::string> GetLimitSettingCounterpart(const std::string& fullKey)
{
    // The search runs in one direction only: "FileSystem.MaxStorageSize" finds
    // "FilespaceConfig.storageLimit", but passing that second key finds nothing.
    for (const auto& [limit, counterpart] : GetLimitSettingCounterparts())
    {
        if (limit == fullKey)
        {
            return counterpart;
        }
    }
    return std::nullopt;
}
