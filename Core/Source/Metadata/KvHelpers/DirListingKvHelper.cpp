#include "Metadata/KvHelpers/DirListingKvHelper.h"

#include "Common/FileSpace/FilespaceContext.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"

using namespace KvHelperSupport;

namespace {

constexpr std::uint8_t Listing = MetadataKeySpace::DirListing;

ConstTuple SubTuple(const ConstTuple& tuple, std::uint64_t index)
{
    return AsTuple(tuple.Get(index));
}

} // namespace

MutableBuffer MakeDirListingPrefix(const FileId& directory)
{
    return MutableBuffer(MakeTuple(Listing, directory).GetMemRange());
}

Tuple MakeDirListingKey(const FileId& directory, const MemRange& nameKey)
{
    return MakeTuple(Listing, directory, nameKey);
}

namespace {

Tuple MakeListingValue(const ConstTuple& fwdValue, const TupleElement& metadata,
                       const Tuple& systemAttributes, const Tuple& attributes)
{
    if (CurrentFilespaceContext().GetFilespaceVersion() < FilespaceVersion::V4)
    {
        return MakeTuple(fwdValue, metadata, static_cast<const ConstTuple&>(systemAttributes),
                         static_cast<const ConstTuple&>(attributes));
    }
    return MakeAdaptiveTuple(fwdValue, metadata, static_cast<const ConstTuple&>(systemAttributes),
                             static_cast<const ConstTuple&>(attributes));
}

} // namespace

Tuple MakeDirListingValue(const ConstTuple& fwdValue, const ConstTuple& metadata,
                          Tuple systemAttributes, Tuple attributes)
{
    return MakeListingValue(fwdValue, TupleElement::FromConstTuple(metadata), systemAttributes,
                            attributes);
}

Tuple MakeDirListingValueWithoutMetadata(const ConstTuple& fwdValue, Tuple systemAttributes,
                                         Tuple attributes)
{
    return MakeListingValue(fwdValue, TupleElement::Empty(), systemAttributes, attributes);
}

bool HasListingMetadata(const ConstTuple& value)
{
    return value.Get(1).GetType() != TupleElementType::Empty;
}

FileId GetListingDirectory(const ConstTuple& key)
{
    return key.Get(1).AsFileId();
}

MemRange GetListingNameKey(const ConstTuple& key)
{
    return Payload(key.Get(2));
}

ConstTuple GetListingFwdValue(const ConstTuple& value)
{
    return SubTuple(value, 0);
}

ConstTuple GetListingMetadata(const ConstTuple& value)
{
    return SubTuple(value, 1);
}

ConstTuple GetListingSystemAttributes(const ConstTuple& value)
{
    return SubTuple(value, 2);
}

ConstTuple GetListingAttributes(const ConstTuple& value)
{
    return SubTuple(value, 3);
}

std::string GetAttributePairName(const ConstTuple& pair)
{
    return PayloadString(pair.Get(0));
}

ConstTuple GetAttributePairValue(const ConstTuple& pair)
{
    return SubTuple(pair, 1);
}
