/*
 * Holds a setting's value as a tuple whose element 0 carries both the value and its kind, so
 * storing, printing and comparing need no separate type field. The constructors build that tuple
 * and then split the full name into section and name; Deserialize picks the constructor that
 * matches a stored element's type. Reading goes the other way, through GetValue, on which the
 * typed accessors rest. A default-constructed setting has no element 0, so it must be filled
 * before its value is read.
 */
#include "ConfigManager/Setting.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/SettingName.h"

#include <stdexcept>
#include <utility>

namespace Config {
namespace {

// Wraps the list as one sub-tuple element, because readers look at element 0 only. {"a", "b"}
// gives a value with one element holding two texts, and an empty list still gives one element, an
// empty sub-tuple.
Tuple MakeListValue(const MultiString& list)
{
    Tuple inner;
    for (const auto& entry : list)
    {
        inner.Append(TupleElement::FromString(entry));
    }
    return MakeTuple(TupleElement::FromConstTuple(inner));
}

} // namespace

std::string ValueTypeToString(uint8_t valueType)
{
    switch (static_cast<TupleElementType>(valueType))
    {
    case TupleElementType::Text:
        return "String";
    case TupleElementType::UInt32:
        return "Uint32";
    case TupleElementType::UInt64:
        return "Uint64";
    case TupleElementType::Tuple:
        return "MultiString";
    default:
        return "<unknown>";
    }
}

MultiString MultiStringFromTuple(const TupleElement& subTuple)
{
    // Any other element's bytes would be misread as an encoded tuple.
    if (subTuple.GetType() != TupleElementType::Tuple)
    {
        THROW_EXCEPTION(std::runtime_error("TupleElement is not a sub-tuple type"),
                        static_cast<int>(subTuple.GetType()));
    }
    // The element's bytes are themselves an encoded tuple, so they can be walked like any other
    // tuple.
    const ConstTuple list(subTuple.AsMemRange());
    MultiString result;
    const auto count = list.Count();
    result.reserve(count);
    for (uint64_t index = 0; index < count; ++index)
    {
        result.push_back(list.Get(index).TextAsString());
    }
    return result;
}

Setting::Setting(std::string_view fullName, uint32_t number)
    : value(MakeTuple(TupleElement::FromUInt32(number)))
{
    SetFullName(fullName);
}

Setting::Setting(std::string_view fullName, uint64_t number)
    : value(MakeTuple(TupleElement::FromUInt64(number)))
{
    SetFullName(fullName);
}

Setting::Setting(std::string_view fullName, const std::string& text)
    : value(MakeTuple(TupleElement::FromString(text)))
{
    SetFullName(fullName);
}

Setting::Setting(std::string_view fullName, const MultiString& list)
    : value(MakeListValue(list))
{
    SetFullName(fullName);
}

// The split is at the last ".", so "A.B.c" gives section "A.B" and name "c". A name that itself
// contains a "." therefore does not come back as it was passed in.
void Setting::SetFullName(std::string_view fullName)
{
    auto [splitSection, splitName] = SplitSettingName(fullName);
    section = std::move(splitSection);
    name = std::move(splitName);
}

Setting Setting::Deserialize(const std::string& section, const std::string& name,
                             const TupleElement& element)
{
    const auto fullName = JoinSettingName(section, name);
    switch (element.GetType())
    {
    case TupleElementType::Text:
        return Setting(fullName, element.TextAsString());
    case TupleElementType::UInt32:
        // The cast selects the 32-bit constructor and with it the kind of the new value; without
        // it a stored Uint32 would not come back as Uint32.
        return Setting(fullName, static_cast<uint32_t>(element.ScalarAsUint64()));
    case TupleElementType::UInt64:
        return Setting(fullName, static_cast<uint64_t>(element.ScalarAsUint64()));
    case TupleElementType::Tuple:
        return Setting(fullName, MultiStringFromTuple(element));
    default:
        THROW_EXCEPTION(AssertionFailedException(),
                        "Unsupported setting value type:", static_cast<int>(element.GetType()));
    }
}

std::string Setting::ToString(const ConstTuple& value)
{
    const auto element = value.Get(0);
    switch (element.GetType())
    {
    case TupleElementType::Text:
        return element.TextAsString();
    case TupleElementType::UInt32:
    case TupleElementType::UInt64:
        return std::to_string(element.ScalarAsUint64());
    case TupleElementType::Tuple:
        return ConstTuple(element.AsMemRange()).ToString();
    default:
        THROW_EXCEPTION(AssertionFailedException(),
                        "Unsupported setting value type:", static_cast<int>(element.GetType()));
    }
}

std::string Setting::GetFullName() const
{
    return JoinSettingName(section, name);
}

uint8_t Setting::GetValueType() const
{
    return static_cast<uint8_t>(GetValue().GetType());
}

TupleElement Setting::GetValue() const
{
    return value.Get(0);
}

std::string Setting::ValueToString() const
{
    return ToString(value);
}

// Goes through the 32-bit read, so only the low 32 bits count: a Uint64 value of 4294967296 reads
// as false.
bool Setting::AsBool() const
{
    return AsUint32() != 0;
}

// Keeps the low 8 bits without a range check: 255 stays 255, 256 gives 0.
uint8_t Setting::AsUint8() const
{
    return static_cast<uint8_t>(GetValue().ScalarAsUint64());
}

uint32_t Setting::AsUint32() const
{
    return static_cast<uint32_t>(GetValue().ScalarAsUint64());
}

uint64_t Setting::AsUint64() const
{
    return GetValue().ScalarAsUint64();
}

std::string Setting::AsString() const
{
    return GetValue().TextAsString();
}

MultiString Setting::AsMultiString() const
{
    return MultiStringFromTuple(GetValue());
}

bool Setting::operator==(const Setting& other) const
{
    // The kinds are compared because different ones can print alike: Uint32 5, Uint64 5 and the
    // text "5" all have the text form "5". Names are compared joined, so section "A.B" with name
    // "c" equals section "A" with name "B.c".
    return GetFullName() == other.GetFullName() && GetValueType() == other.GetValueType() &&
           ValueToString() == other.ValueToString();
}

ExtendedSetting::ExtendedSetting(Setting setting, Scope settingScope)
    : Setting(std::move(setting))
    , scope(settingScope)
{}

ExtendedSetting ExtendedSetting::Deserialize(const std::string& section, const std::string& name,
                                             const TupleElement& value, Scope scope)
{
    return ExtendedSetting(Setting::Deserialize(section, name, value), scope);
}

} // namespace Config
