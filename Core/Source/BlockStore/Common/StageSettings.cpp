/*
 * Builds setting definitions for the block stages from the few values in which they differ. The
 * default is wrapped as an unsigned 32-bit element, and the immediate and client-side properties
 * are fixed here, so a stage's table cannot vary them. The hint, validator and converter are taken
 * by value and moved on.
 */
#include "BlockStore/Common/StageSettings.h"

#include <utility>

namespace Config {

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
