/*
 * Converts text to text around a setting definition: input words and data sizes become the plain
 * decimal text that number parsing accepts, and a stored byte count becomes readable again. The
 * word converters never refuse input; what they don't recognise passes through for later
 * validation, while the size converters throw.
 */
#include "ConfigManager/SettingConverters.h"

#include "Common/Utils/DataSizeParser.h"
#include "ConfigManager/FormatDataSize.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/lexical_cast.hpp>

#include <cstdint>
#include <locale>
#include <string_view>
#include <unordered_map>

namespace Config {
namespace {

using WordTable = std::unordered_map<std::string, std::string>;

// Function-local, so that converters called while other static objects are built find them.
const WordTable& BooleanWords()
{
    static const WordTable table = {{"true", "1"}, {"yes", "1"}, {"false", "0"}, {"no", "0"}};
    return table;
}

const WordTable& ThreeStateNumbers()
{
    // Only the two boolean results are mapped. A "2" typed directly passes unchanged and so
    // already means False.
    static const WordTable table = {{"1", "1"}, {"0", "2"}};
    return table;
}

std::string MapOrKeep(const WordTable& table, const std::string& text)
{
    const auto found = table.find(text);
    return found == table.end() ? text : found->second;
}

} // namespace

std::string TrimAndLowerCase(const std::string& text, const std::string& /*context*/)
{
    const std::locale locale;
    return boost::algorithm::to_lower_copy(boost::algorithm::trim_copy(text, locale), locale);
}

// Does not trim, so " true" with a leading blank matches no word and is returned as it is.
std::string ConvertBooleanWord(const std::string& text, const std::string& /*context*/)
{
    const auto lowered = boost::algorithm::to_lower_copy(text, std::locale());
    return MapOrKeep(BooleanWords(), lowered);
}

// Runs in two steps because False is stored as 2, not 0: "Yes" becomes "1" and stays "1", "No"
// becomes "0" and then "2". The text "unset" is in neither table and stays "unset", not "0".
std::string ConvertOptionalBooleanWord(const std::string& text, const std::string& context)
{
    const auto word = ConvertBooleanWord(text, context);
    return MapOrKeep(ThreeStateNumbers(), word);
}

std::string ConvertBinaryDataSize(const std::string& text, const std::string& /*context*/)
{
    return std::to_string(DataSizeParser::ParseInternal(text, DataSizeParser::Mode::Binary));
}

std::string ConvertDecimalDataSize(const std::string& text, const std::string& /*context*/)
{
    return std::to_string(DataSizeParser::ParseInternal(text, DataSizeParser::Mode::Decimal));
}

std::string FormatBinaryDataSize(const std::string& text)
{
    // A "-" wraps the number modulo 2^64, as the unsigned conversion defines it.
    return FormatDataSize(boost::lexical_cast<uint64_t>(text), false);
}

} // namespace Config
