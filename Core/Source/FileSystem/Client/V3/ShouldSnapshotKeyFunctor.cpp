/*
 * Picks, for one key at a time, between the snapshot and the live store. The key space alone
 * settles every case but the layout space, where a helper created on demand tells object records
 * from the rest.
 */
#include "FileSystem/Client/V3/ShouldSnapshotKeyFunctor.h"

#include "Metadata/KvHelpers/LayoutKvHelperBase.h"

#include <stdexcept>

namespace V3 {

namespace {

constexpr std::uint8_t LayoutSpace = 2;
constexpr std::uint8_t LastFixedSpace = 15;

bool IsKeptSpace(std::uint8_t space)
{
    switch (space)
    {
    case 0:
    case 3:
    case 8:
    case 9:
    case 12:
        return true;
    default:
        return space > LastFixedSpace;
    }
}

} // namespace

ShouldSnapshotKeyFunctor::ShouldSnapshotKeyFunctor() = default;
// Defined here because the header only forward-declares the helper's class, and unique_ptr needs
// the complete type to delete it.
ShouldSnapshotKeyFunctor::~ShouldSnapshotKeyFunctor() = default;

// The helper is a cache of an immutable object: a copy makes its own on first use.
ShouldSnapshotKeyFunctor::ShouldSnapshotKeyFunctor(const ShouldSnapshotKeyFunctor&)
{}

ShouldSnapshotKeyFunctor& ShouldSnapshotKeyFunctor::operator=(const ShouldSnapshotKeyFunctor&)
{
    return *this;
}

bool ShouldSnapshotKeyFunctor::operator()(const ConstTuple& key)
{
    const TupleElement element = key.Get(0);
    if (element.GetType() != TupleElementType::UInt8)
    {
        throw std::invalid_argument("A key space is a uint8, not " + element.ToString());
    }
    // Narrowing is exact because the type was checked above; a wider integer such as 258 would
    // otherwise be cut to 2.
    const auto space = static_cast<std::uint8_t>(element.GetWord());
    if (space != LayoutSpace)
    {
        return IsKeptSpace(space);
    }
    if (!layout)
    {
        layout = CreateLayoutKvHelper(FilespaceVersion::V3);
    }
    return !layout->IsObjectRecordKey(key);
}

} // namespace V3
