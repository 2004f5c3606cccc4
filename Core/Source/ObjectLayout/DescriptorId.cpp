#include "ObjectLayout/DescriptorId.h"

#include <boost/uuid/uuid_io.hpp>

#include <cstdint>
#include <cstring>
#include <ostream>

namespace ObjectLayout {

std::ostream& operator<<(std::ostream& stream, const DescriptorId& id)
{
    return stream << "{" << boost::uuids::to_string(id.physId) << ", " << id.index << "}";
}

} // namespace ObjectLayout

std::size_t std::hash<ObjectLayout::DescriptorId>::operator()(
    const ObjectLayout::DescriptorId& id) const noexcept
{
    // Object ids are random (version-4 uuids), so two words of the id mixed with the index
    // spread as well as a byte-by-byte hash does, for a fraction of its cost: the log store's
    // descriptor cache hashes an id on every block of every read.
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, id.physId.data, sizeof(low));
    std::memcpy(&high, id.physId.data + sizeof(low), sizeof(high));
    std::uint64_t mixed = low ^ (high * 0x9E3779B97F4A7C15ULL) ^ id.index;
    mixed ^= mixed >> 33;
    mixed *= 0xFF51AFD7ED558CCDULL;
    mixed ^= mixed >> 33;
    return static_cast<std::size_t>(mixed);
}
