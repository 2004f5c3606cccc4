#pragma once

#include <iosfwd>
#include <string_view>

// Outside text (names chosen by users, say) as a log part: written with every control byte
// (0 to 31 and 127) as "\xNN" (two lower-case hexadecimal digits), so that the text can neither
// end a log record nor start a forged one, nor carry terminal escapes into the log file. Every
// other byte, UTF-8 sequences included, is written as it is. Holds a view: use it within the
// log call that names it.
//
//     log.Log(LogLevel::Notice, "Created user ", EscapedText(name));
struct EscapedText
{
    std::string_view text;
};

std::ostream& operator<<(std::ostream& stream, EscapedText escaped);
