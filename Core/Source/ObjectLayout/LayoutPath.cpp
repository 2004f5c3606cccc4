/*
 * Builds the text form of a layout path in one pass, with the pointer's own stream operator
 * writing its half of each step.
 */
#include "ObjectLayout/LayoutPath.h"

#include <sstream>

namespace ObjectLayout {

std::string PrintLayoutPath(const LayoutPath& path)
{
    std::ostringstream stream;
    stream << "[";
    bool first = true;
    for (const auto& [pointer, descriptor] : path)
    {
        if (!first)
        {
            stream << ", ";
        }
        first = false;
        stream << "{" << pointer << ", ";
        if (descriptor.IsEmpty())
        {
            stream << "empty descr";
        }
        else
        {
            // The cast makes the level print as a number; a byte-wide value would be streamed as a
            // character.
            stream << "descr.level=" << static_cast<unsigned>(descriptor.GetLevel())
                   << ", descr.startBlock=" << descriptor.GetStartBlock();
        }
        stream << "}";
    }
    stream << "]";
    return stream.str();
}

} // namespace ObjectLayout
