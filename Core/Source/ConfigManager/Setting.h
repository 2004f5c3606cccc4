#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Tuple/TupleElement.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Config {

using MultiString = std::vector<std::string>;

// The name of a value kind, by the type byte of its value element: "String" (1), "Uint32" (3),
// "Uint64" (4), "MultiString" (7); "<unknown>" for any other type.
std::string ValueTypeToString(uint8_t valueType);

// Reads a sub-tuple element back as a list, one text per element, in order.
// Throws std::runtime_error when the element is not a sub-tuple or one of its elements is not
// text.
MultiString MultiStringFromTuple(const TupleElement& subTuple);

// One setting's current value: its section, its name and a value of one of four kinds (String,
// Uint32, Uint64, MultiString) held as a one-element tuple (fixed encoding), so that it can be
// stored, compared and printed without knowing its kind. Settings built from a full name split
// it at its last "." (see SettingName.h). Values are meant to be made through a setting
// definition, which converts and validates them.
class Setting
{
public:
    // An empty setting: empty section and name, a value tuple without element. Only a target
    // for a lookup to fill.
    Setting() = default;

    // The setting of `fullName` with a Uint32, Uint64, String or MultiString value. A list
    // becomes a sub-tuple holding one text element per entry.
    Setting(std::string_view fullName, uint32_t value);
    Setting(std::string_view fullName, uint64_t value);
    Setting(std::string_view fullName, const std::string& value);
    Setting(std::string_view fullName, const MultiString& value);

    // Builds a setting from a stored value element of kind String, Uint32, Uint64 or
    // MultiString; section and name are joined and split again at the last ".".
    // Throws AssertionFailedException for any other element type.
    static Setting Deserialize(const std::string& section, const std::string& name,
                               const TupleElement& value);

    // The text form of element 0 of a value tuple: the text itself, a number in decimal, or
    // the readable form of a list's sub-tuple. Throws AssertionFailedException for any other
    // kind.
    static std::string ToString(const ConstTuple& value);

    // section + "." + name.
    std::string GetFullName() const;

    // The type byte of the value element.
    // REQUIRES: the setting holds a value (it was not default-constructed).
    uint8_t GetValueType() const;

    // The value element; it points into this setting's value tuple.
    // REQUIRES: the setting holds a value.
    TupleElement GetValue() const;

    // ToString of the value.
    std::string ValueToString() const;

    // The As forms read the value as the kind their name says and throw std::runtime_error when
    // the value element is of another kind (a number read as text, for instance).

    // The number, read as 32 bits, is not 0.
    bool AsBool() const;
    // The number, truncated to 8 or 32 bits.
    uint8_t AsUint8() const;
    uint32_t AsUint32() const;
    // The number as 64 bits.
    uint64_t AsUint64() const;
    // The text value.
    std::string AsString() const;
    // The list of texts.
    MultiString AsMultiString() const;

    // Equal when the full names are equal as texts, the value kinds are equal and the text
    // forms of the values are equal.
    bool operator==(const Setting& other) const;
    bool operator!=(const Setting& other) const { return !(*this == other); }

    std::string section;
    std::string name;
    Tuple value;

private:
    void SetFullName(std::string_view fullName);
};

// A setting together with the scope its value came from.
class ExtendedSetting : public Setting
{
public:
    // The scope a stored setting came from: the filespace-wide value (stored under node id 0)
    // or the node's own, local value.
    enum class Scope : uint32_t
    {
        Global = 1,
        Local = 2,
    };

    ExtendedSetting() = default;
    ExtendedSetting(Setting setting, Scope scope);

    // Setting::Deserialize, then the scope. Throws as Setting::Deserialize does.
    static ExtendedSetting Deserialize(const std::string& section, const std::string& name,
                                       const TupleElement& value, Scope scope);

    Scope scope = Scope::Global;
};

using SettingList = std::vector<Setting>;

} // namespace Config
