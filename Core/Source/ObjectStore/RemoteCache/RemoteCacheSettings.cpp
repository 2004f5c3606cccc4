#include "ObjectStore/RemoteCache/RemoteCacheSettings.h"

#include "ConfigManager/SettingValidators.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <locale>

namespace Config {

std::string NormaliseRemoteCacheLocation(const std::string& text, const std::string& /*context*/)
{
    // The C locale whatever the process set: the host embedding us may have switched the
    // global one, and a location must not change meaning with it.
    const std::locale& classic = std::locale::classic();
    return boost::algorithm::to_lower_copy(boost::algorithm::trim_copy(text, classic), classic);
}

const SettingDefinitionList& GetRemoteCacheSettings()
{
    static const SettingDefinitionList definitions = {MakeSettingEntry(
        {"Corvelle", "Location"},
        SettingProperties(TupleElement::FromString(""), SettingDefinition::Immediate,
                          SettingDefinition::Yes, 0, "Location of the Corvelle proxy.",
                          "IP or hostname (and optionally port).", &ValidateProxyLocation,
                          &NormaliseRemoteCacheLocation, {}, SettingDefinition::ClientSide,
                          SettingDefinition::Local | SettingDefinition::Global))};
    return definitions;
}

} // namespace Config
