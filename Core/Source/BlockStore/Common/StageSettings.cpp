#include "BlockStore/Common/StageSettings.h"

#include <utility>

namespace Config {

bool IsUint32Between(const TupleElement& element, std::uint64_t low, std::uint64_t high)
{
    return element.GetType() == TupleElementType::UInt32 && element.GetWord() >= low &&
           element.GetWord() <= high;
}

bool IsUint32Flag(const TupleElement& element)
{
    return IsUint32Between(element, 0, 1);
}

SettingDefinition MakeStageSetting(const char* section, const char* name,
                                   std::uint32_t defaultValue, std::uint8_t level,
                                   std::uint8_t scopes, const char* description,
                                   std::string valueHint, SettingValidator validator,
                                   SettingInputConverter inputConverter)
{
    return MakeSettingEntry({section, name},
                            SettingProperties(TupleElement::FromUInt32(defaultValue),
                                              SettingDefinition::Immediate, SettingDefinition::Yes,
                                              level, description, std::move(valueHint),
                                              std::move(validator), std::move(inputConverter), {},
                                              SettingDefinition::ClientSide, scopes));
}

} // namespace Config
