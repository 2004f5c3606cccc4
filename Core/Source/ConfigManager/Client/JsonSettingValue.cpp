/*
 * Converts a setting's stored tuple to the JSON value kept for it and back again. Both directions
 * first ask IsNative: values of kind None are translated by type, while for other kinds the whole
 * encoded tuple travels as Base64 and is not interpreted here. ToJson then switches on the type of
 * the setting's own value, FromJson on the type of the definition, so the two have to agree for a
 * value to survive the round trip. A new value type needs a case in both switches.
 */
#include "ConfigManager/Client/JsonSettingValue.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/Base64.h"
#include "ConfigManager/ConfigKeyValueHelper.h"

#include <Poco/JSON/Array.h>

#include <charconv>
#include <string>
#include <vector>

namespace Config {
namespace {

bool IsNative(const SettingDefinition& definition)
{
    return definition.properties.encryption == SettingDefinition::None;
}

// A number written as a JSON string must be plain decimal digits; a JSON number is converted by
// the library, which refuses negative and too large values.
template <typename Number>
Number ReadNumber(const Poco::Dynamic::Var& value)
{
    if (!value.isString())
    {
        return value.convert<Number>();
    }
    const std::string text = value.extract<std::string>();
    Number number = 0;
    const char* end = text.data() + text.size();
    const auto [position, error] = std::from_chars(text.data(), end, number);
    // from_chars takes no sign or leading space for unsigned types and stops at the first
    // non-digit, so "12a" ends before `end` and is refused; "4294967296" read as 32 bits sets
    // `error`.
    if (text.empty() || error != std::errc() || position != end)
    {
        THROW_EXCEPTION(InvalidArgumentException("Setting value is not an unsigned number"),
                        "length:", text.size());
    }
    return number;
}

Tuple ReadList(const Poco::Dynamic::Var& value)
{
    if (value.type() != typeid(Poco::JSON::Array::Ptr))
    {
        THROW_EXCEPTION(InvalidArgumentException("Setting value is not a list"));
    }
    const auto array = value.extract<Poco::JSON::Array::Ptr>();
    std::vector<std::string> items;
    items.reserve(array->size());
    for (const auto& item : *array)
    {
        // Items are converted rather than extracted, so an array such as [1, "a"] gives the texts
        // "1" and "a".
        items.push_back(item.convert<std::string>());
    }
    const Tuple list = ConfigKeyValueHelper::MakeListValue(items);
    // The list becomes the single element 0 of the stored tuple, which is where ToJson looks for
    // it.
    return MakeTuple(TupleElement::FromConstTuple(list));
}

} // namespace

Poco::Dynamic::Var JsonSettingValue::ToJson(const SettingDefinition& definition,
                                            const Setting& setting, const ConstTuple& stored)
{
    if (!IsNative(definition))
    {
        return Base64Encode(std::string_view(stored.GetData(), stored.GetSize()));
    }
    switch (static_cast<TupleElementType>(setting.GetValueType()))
    {
    case TupleElementType::Text:
    case TupleElementType::UInt32:
    case TupleElementType::UInt64:
        return Setting::ToString(stored);
    case TupleElementType::Tuple:
    {
        Poco::JSON::Array::Ptr array = new Poco::JSON::Array();
        for (const auto& item : MultiStringFromTuple(stored.Get(0)))
        {
            array->add(item);
        }
        return array;
    }
    default:
        return {};
    }
}

Tuple JsonSettingValue::FromJson(const SettingDefinition& definition,
                                 const Poco::Dynamic::Var& value)
{
    if (!IsNative(definition))
    {
        const std::string bytes = Base64Decode(value.convert<std::string>());
        Tuple stored;
        stored.Assign(ConstTuple(bytes));
        return stored;
    }
    switch (static_cast<TupleElementType>(definition.GetValueType()))
    {
    case TupleElementType::Text:
        return MakeTuple(value.convert<std::string>());
    case TupleElementType::UInt32:
        return MakeTuple(ReadNumber<std::uint32_t>(value));
    case TupleElementType::UInt64:
        return MakeTuple(ReadNumber<std::uint64_t>(value));
    case TupleElementType::Tuple:
        return ReadList(value);
    default:
        return {};
    }
}

} // namespace Config
