#pragma once

#include "Common/Tuple/TupleElement.h"
#include "ConfigManager/Setting.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Config {

// One entry of a component's effective configuration: a note text the component chooses (an
// evaluated default, say) and the value the component works with. Either may be absent.
struct EffectiveConfig
{
    std::optional<std::string> text;
    std::optional<Setting> setting;
};

// Effective configuration keyed by full setting name, in ascending name order.
using EffectiveConfigMap = std::map<std::string, EffectiveConfig>;

// How a component applied one setting: state 1 when it reports a problem (then message and
// identifier say which), 0 otherwise; the number is the reporting component's own; restartNeeded
// when the value takes effect only once the component (or what it presents, a mount) restarts.
struct ConfigApplyStatus
{
    std::uint8_t state = 0;
    std::string message;
    std::string identifier;
    std::uint32_t code = 0;
    bool restartNeeded = false;
};

// Apply statuses keyed by full setting name, in the order a component reports them.
using ConfigApplyStatusList = std::vector<std::pair<std::string, ConfigApplyStatus>>;

// Served by an actor that takes settings from the configuration manager: it registers for one
// or more sections and then receives every change of them.
class Configurable
{
public:
    virtual ~Configurable() = default;

    // The changed settings of one section (for the section "System": of that section).
    virtual void Reconfigure(const SettingList& settings) = 0;

    // The configuration the component works with; the manager adds the values it did not report.
    virtual EffectiveConfigMap GetEffectiveConfig() const = 0;

    // How the component applied its settings.
    virtual ConfigApplyStatusList GetConfigStatus() const = 0;
};

// Puts the entry of (section, name) into the map unless the map has that full name already, and
// returns the entry the map holds. The entry's setting is Setting::Deserialize of the value,
// left absent when the value is an Empty element (no value); its text is `text`. Throws as
// Setting::Deserialize does for a value of no setting kind.
EffectiveConfig& AddSetting(EffectiveConfigMap& map, const std::string& section,
                            const std::string& name, const TupleElement& value,
                            std::optional<std::string> text);

// The entry of (section, name), inserted empty when missing.
EffectiveConfig& GetEffectiveConfigEntry(EffectiveConfigMap& map, const std::string& section,
                                         const std::string& name);

} // namespace Config
