#pragma once

#include <string>

// Shared input and display converters of setting values. Input converters take the operation's
// context text as their second argument, as every input converter does; these ignore it.

namespace Config {

// The text without leading and trailing white space, every character lower-cased with the
// global locale.
std::string TrimAndLowerCase(const std::string& text, const std::string& context = {});

// Lower-cases the text (global locale); "true" and "yes" become "1", "false" and "no" become
// "0"; any other text is returned lower-cased, for the definition's validator to judge.
std::string ConvertBooleanWord(const std::string& text, const std::string& context = {});

// ConvertBooleanWord, then "1" stays "1" (True) and "0" becomes "2" (False); any other text
// passes unchanged.
std::string ConvertOptionalBooleanWord(const std::string& text, const std::string& context = {});

// The decimal byte count of a data size whose every unit is a power of 1024 ("64M" gives
// "67108864"). Throws the data-size parser's InvalidArgumentException for unreadable text.
std::string ConvertBinaryDataSize(const std::string& text, const std::string& context = {});

// The decimal byte count of a data size whose units are powers of 1000; binary units ("MiB")
// are refused. Throws the data-size parser's InvalidArgumentException for unreadable text.
std::string ConvertDecimalDataSize(const std::string& text, const std::string& context = {});

// A stored byte count (optional "+" or "-", then decimal digits) in the largest binary unit
// that divides it ("1048576" gives "1MiB"). Throws boost::bad_lexical_cast for any other text.
std::string FormatBinaryDataSize(const std::string& text);

} // namespace Config
