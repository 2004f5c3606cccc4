#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingDefinition.h"

#include <Poco/Dynamic/Var.h>

namespace Config {

// The form in which the local settings file keeps one setting's stored value, chosen by the
// encryption kind of the setting's definition:
// - kind None (readable values): the value itself, a text or a number as a JSON string (numbers
//   in decimal), a list as a JSON array of strings;
// - every other kind: the Base64 text (standard alphabet, "=" fill, CR LF after every 72
//   characters) of the stored tuple's encoded bytes, that is of the encrypted form for the
//   encrypted kinds.
// Stateless; thread-safe.
class JsonSettingValue
{
public:
    // The JSON value of a setting whose stored form (as the configuration manager produced it for
    // storage) is `stored`. For kind None the form follows the type of the setting's own value;
    // an empty Var when that type has no form (the file's entry is then left as it is).
    // Throws std::out_of_range when `stored` has no element, and std::runtime_error when a
    // list's stored element is not a list of texts.
    static Poco::Dynamic::Var ToJson(const SettingDefinition& definition, const Setting& setting,
                                     const ConstTuple& stored);

    // The stored tuple of a JSON value written for the definition. For kind None the value is
    // read as the type of the definition's default value (numbers also from decimal strings), in
    // the fixed encoding; a definition whose default has none of the four setting types gives an
    // empty tuple. Throws InvalidArgumentException, a Poco conversion error or a wrapped
    // Poco::DataFormatException (bad Base64) when the value does not fit; no such error quotes
    // the value.
    static Tuple FromJson(const SettingDefinition& definition, const Poco::Dynamic::Var& value);
};

} // namespace Config
