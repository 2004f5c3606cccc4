#pragma once

// The name under which the metadata managers write a directory entry's type.

#include <cstdint>
#include <string>

// "File" for 1, "Dir" for 2, "Link" for 3, "DataStream" for 4; the empty text for any other
// value, 0 included.
inline std::string FsEntryTypeToString(std::uint8_t type)
{
    switch (type)
    {
    case 1:
        return "File";
    case 2:
        return "Dir";
    case 3:
        return "Link";
    case 4:
        return "DataStream";
    default:
        return "";
    }
}
