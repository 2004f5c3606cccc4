#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingDefinition.h"
#include "KeyStore/Common/TupleRange.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Config {

// The stored layout of settings in a filespace's metadata store: the one-byte form of a
// definition's encryption kind, the key of a setting, the key ranges over groups of settings and
// the log text of a setting. Stateless; every function is thread-safe.
//
// A setting key is the fixed-encoded tuple
//     (UInt8 7, UInt8 kind, UInt32 node id, section, Text name)
// where the section is a text, except the section "System", which is written as the Empty
// marker so that its settings sort before every other section of the same kind and node. Since
// the kind comes second, each kind's settings are contiguous, and within a kind those of one node
// and of one section are contiguous too.
class ConfigKeyValueHelper
{
public:
    using Encryption = SettingDefinition::Encryption;

    // The key space of settings in the metadata store.
    static constexpr uint8_t SettingsKeySpace = 7;

    // The section written as the Empty marker instead of as text.
    static constexpr std::string_view SystemSection = "System";

    // The byte of a kind: identity on 1 to 5. Throws InternalErrorException
    // "Invalid setting encryption " followed by the byte in decimal for any other value.
    static uint8_t SerializeEncryption(Encryption encryption);

    // The kind of a byte: identity on 1 to 5. Throws InternalErrorException
    // "Invalid config scope " followed by the byte in decimal for any other value.
    static Encryption DeserializeEncryption(uint8_t value);

    // The key of a setting; validates the kind first (throws as SerializeEncryption, building
    // nothing).
    static Tuple MakeKey(Encryption encryption, NodeId nodeId, std::string_view section,
                         std::string_view name);

    // The parts of a key made by MakeKey. Each throws what the tuple throws for a missing element
    // (std::out_of_range); GetEncryption also throws as DeserializeEncryption.
    static Encryption GetEncryption(const ConstTuple& key);
    static NodeId GetNodeId(const ConstTuple& key);
    // "System" when the section element is the Empty marker, else the section's text.
    static std::string GetSection(const ConstTuple& key);
    static std::string GetName(const ConstTuple& key);

    // Every setting key: (7, Min) to (7, Max).
    static TupleRange GetAllSettingsRange();

    // The keys of one kind: (7, kind, Min) to (7, kind, Max). Exists for the kinds ClientSide,
    // ClientAndServerSide and None; throws InvalidArgumentException for any other kind.
    static TupleRange GetEncryptionRange(Encryption encryption);

    // The keys of one kind and node: (7, kind, node, Min) to (7, kind, node, Max). Exists for
    // the kinds 1, 2, 4 and 5; throws InvalidArgumentException for 3 and invalid kinds.
    static TupleRange GetNodeRange(Encryption encryption, NodeId nodeId);

    // The keys of one kind, node and section (with the "System" rule of MakeKey). Exists for the
    // kinds 1, 2, 4 and 5; throws InvalidArgumentException for 3 and invalid kinds.
    static TupleRange GetSectionRange(Encryption encryption, NodeId nodeId,
                                      std::string_view section);

    // The log text of a setting: fullName + ": " + "<encrypted>" when hidden, else the value's
    // text (Setting::ValueToString). Pass hidden = true for the kinds ClientSide,
    // ClientAndServerSide and ServerSide (see IsEncrypted).
    static std::string FormatSetting(const std::string& fullName, bool hidden,
                                     const Setting& setting);

    // Whether values of the kind are stored encrypted and must never be shown or logged: true
    // for ClientSide, ClientAndServerSide and ServerSide.
    static bool IsEncrypted(Encryption encryption);

    // The value of a list setting: one text element per item, in order, fixed encoding.
    static Tuple MakeListValue(const std::vector<std::string>& items);
};

} // namespace Config
