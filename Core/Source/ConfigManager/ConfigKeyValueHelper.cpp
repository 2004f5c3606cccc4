/*
 * Defines how settings are laid out as keys in the store, and builds the ranges that scan them. A
 * key has five elements: key space, encryption kind, node id, section and name, at positions 0 to
 * 4. MakeKey writes them and the getters read them back by position, while each range method fixes
 * a longer or shorter run of leading elements. Changing the order or an element's form therefore
 * affects the getters, the ranges and keys already stored.
 */
#include "ConfigManager/ConfigKeyValueHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/TupleElement.h"

#include <string>

namespace Config {

namespace {

using Encryption = ConfigKeyValueHelper::Encryption;

// Compared with the raw value of the enum, so it must stay equal to the number of ServerOnly
// there.
constexpr uint8_t ServerOnlyKind = 3;

// Checks one contiguous span, so a kind added outside ClientSide to ServerSide would be refused by
// the key functions.
bool IsValidKind(uint8_t value)
{
    return value >= Encryption::ClientSide && value <= Encryption::ServerSide;
}

// The system section is stored as an empty element, not as its name. MakeKey and GetSectionRange
// both go through here, so a section's range matches its keys, and GetSection reverses the
// mapping.
TupleElement SectionElement(std::string_view section)
{
    return section == ConfigKeyValueHelper::SystemSection ? TupleElement::Empty()
                                                          : TupleElement::FromString(section);
}

// Kinds that have node and section ranges: every valid kind but ServerOnly, which a client never
// stores.
void CheckRangeKind(Encryption encryption, const char* rangeName)
{
    const auto value = static_cast<uint8_t>(encryption);
    if (!IsValidKind(value) || value == ServerOnlyKind)
    {
        THROW_EXCEPTION(InvalidArgumentException(), rangeName,
                        "encryption:", static_cast<unsigned>(value));
    }
}

// Bounds the element that follows the prefix: with (key space, kind, node) fixed, the section
// element runs from Min to Max, which takes in the keys of that node and kind.
TupleRange PrefixRange(const Tuple& prefix)
{
    return TupleRange(prefix + TupleElement::Min(), prefix + TupleElement::Max());
}

} // namespace

uint8_t ConfigKeyValueHelper::SerializeEncryption(Encryption encryption)
{
    const auto value = static_cast<uint8_t>(encryption);
    if (!IsValidKind(value))
    {
        THROW_EXCEPTION(
            InternalErrorException("Invalid setting encryption " + std::to_string(value)));
    }
    return value;
}

ConfigKeyValueHelper::Encryption ConfigKeyValueHelper::DeserializeEncryption(uint8_t value)
{
    if (!IsValidKind(value))
    {
        THROW_EXCEPTION(InternalErrorException("Invalid config scope " + std::to_string(value)));
    }
    return static_cast<Encryption>(value);
}

Tuple ConfigKeyValueHelper::MakeKey(Encryption encryption, NodeId nodeId, std::string_view section,
                                    std::string_view name)
{
    const uint8_t kind = SerializeEncryption(encryption);
    return MakeTuple(SettingsKeySpace, kind, static_cast<uint32_t>(nodeId), SectionElement(section),
                     name);
}

ConfigKeyValueHelper::Encryption ConfigKeyValueHelper::GetEncryption(const ConstTuple& key)
{
    return DeserializeEncryption(static_cast<uint8_t>(key.Get(1).ScalarAsUint64()));
}

NodeId ConfigKeyValueHelper::GetNodeId(const ConstTuple& key)
{
    return NodeId(static_cast<uint32_t>(key.Get(2).ScalarAsUint64()));
}

std::string ConfigKeyValueHelper::GetSection(const ConstTuple& key)
{
    const TupleElement section = key.Get(3);
    if (section.GetType() == TupleElementType::Empty)
    {
        return std::string(SystemSection);
    }
    return section.TextAsString();
}

std::string ConfigKeyValueHelper::GetName(const ConstTuple& key)
{
    return key.Get(4).TextAsString();
}

TupleRange ConfigKeyValueHelper::GetAllSettingsRange()
{
    // Only the key space is fixed, so keys of every kind fall in the range and no kind is checked.
    return PrefixRange(MakeTuple(SettingsKeySpace));
}

TupleRange ConfigKeyValueHelper::GetEncryptionRange(Encryption encryption)
{
    // CheckRangeKind accepts ServerSide, which the node and section ranges allow, so this method
    // has to refuse it separately.
    if (encryption == Encryption::ServerSide)
    {
        THROW_EXCEPTION(InvalidArgumentException(), "GetEncryptionRange",
                        "encryption:", static_cast<unsigned>(encryption));
    }
    CheckRangeKind(encryption, "GetEncryptionRange");
    return PrefixRange(MakeTuple(SettingsKeySpace, static_cast<uint8_t>(encryption)));
}

TupleRange ConfigKeyValueHelper::GetNodeRange(Encryption encryption, NodeId nodeId)
{
    CheckRangeKind(encryption, "GetNodeRange");
    return PrefixRange(MakeTuple(SettingsKeySpace, static_cast<uint8_t>(encryption),
                                 static_cast<uint32_t>(nodeId)));
}

TupleRange ConfigKeyValueHelper::GetSectionRange(Encryption encryption, NodeId nodeId,
                                                 std::string_view section)
{
    CheckRangeKind(encryption, "GetSectionRange");
    return PrefixRange(MakeTuple(SettingsKeySpace, static_cast<uint8_t>(encryption),
                                 static_cast<uint32_t>(nodeId), SectionElement(section)));
}

std::string ConfigKeyValueHelper::FormatSetting(const std::string& fullName, bool hidden,
                                                const Setting& setting)
{
    // For a hidden setting the value is not even formatted: "a.b" gives "a.b: <encrypted>".
    return fullName + ": " + (hidden ? std::string("<encrypted>") : setting.ValueToString());
}

bool ConfigKeyValueHelper::IsEncrypted(Encryption encryption)
{
    // The encrypting kinds are listed one by one, so None and anything else not named here gives
    // false; a new encrypting kind has to be added.
    return encryption == Encryption::ClientSide || encryption == Encryption::ClientAndServerSide ||
           encryption == Encryption::ServerSide;
}

// Items keep their order and duplicates, one text element each, and an empty vector gives a tuple
// without elements. The result is the bare list; a caller that stores it as a setting value still
// wraps it as one element, as ReadList does.
Tuple ConfigKeyValueHelper::MakeListValue(const std::vector<std::string>& items)
{
    std::vector<TupleElement> elements;
    elements.reserve(items.size());
    for (const auto& item : items)
    {
        elements.push_back(TupleElement::FromString(item));
    }
    return BuildTuple(elements, false);
}

} // namespace Config
