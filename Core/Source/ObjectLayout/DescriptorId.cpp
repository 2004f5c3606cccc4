#include "ObjectLayout/DescriptorId.h"

#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid_io.hpp>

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
    std::size_t seed = boost::hash_range(id.physId.begin(), id.physId.end());
    boost::hash_combine(seed, id.index);
    return seed;
}
