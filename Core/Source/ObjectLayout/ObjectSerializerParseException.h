#pragma once

#include <exception>

namespace ObjectLayout {

// A stored block record (such as a block's aux area) whose fields do not parse. It carries no
// message of its own: throw it wrapped, with the name of the failed field as the extra argument.
class ObjectSerializerParseException : public std::exception
{};

} // namespace ObjectLayout
