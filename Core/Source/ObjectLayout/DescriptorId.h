#pragma once

#include <boost/uuid/uuid.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>

namespace ObjectLayout {

// The identity of a stored descriptor: the object that holds it and its index among that
// object's descriptors. The key of the descriptor caches. A plain value.
struct DescriptorId
{
    boost::uuids::uuid physId{};
    std::uint32_t index = 0;

    friend bool operator==(const DescriptorId&, const DescriptorId&) = default;
};

// "{" physical id ", " index "}".
std::ostream& operator<<(std::ostream& stream, const DescriptorId& id);

} // namespace ObjectLayout

template <>
struct std::hash<ObjectLayout::DescriptorId>
{
    std::size_t operator()(const ObjectLayout::DescriptorId& id) const noexcept;
};
