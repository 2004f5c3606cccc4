/*
 * Turns file metadata into a nested tuple and back. Encode does the writing, into a buffer of
 * fixed size, and EncodeFileMetadata wraps it for callers that need a tuple of their own. Decoding
 * goes by position, so the element order in Encode and the indexes in DecodeFileMetadata must
 * change together.
 */
#include "Metadata/KvHelpers/FileMetadataEncoding.h"

#include "Common/Tuple/TupleElementProto.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"

namespace {

// One fixed uint64 element: a kind byte and eight bytes of value.
constexpr std::size_t TieringDataSize = 9;

ConstTuple EncodeTieringDataInto(const TieringData& tieringData,
                                 std::array<char, TieringDataSize>& buffer)
{
    const std::uint64_t size = TupleElementProto::InitFixed(
        buffer.data(), TupleElement::FromUInt64(tieringData.lastAccessDay));
    return ConstTuple(buffer.data(), size);
}

} // namespace

Tuple EncodeTieringData(const TieringData& tieringData)
{
    return MakeTuple(tieringData.lastAccessDay);
}

TieringData DecodeTieringData(const ConstTuple& encoded)
{
    return TieringData{encoded.Get(0).GetWord()};
}

Tuple EncodeFileMetadata(const FileMetadata& metadata)
{
    FileMetadataEncoding::Buffer buffer;
    const ConstTuple encoded = FileMetadataEncoding::Encode(metadata, buffer);
    Tuple tuple;
    // `encoded` only views the local buffer, so its bytes have to be in `tuple` before the
    // function returns.
    tuple.Assign(encoded);
    return tuple;
}

FileMetadata DecodeFileMetadata(const ConstTuple& encoded)
{
    FileMetadata metadata;
    metadata.size = encoded.Get(0).GetWord();
    metadata.creationTime = encoded.Get(1).GetWord();
    metadata.updateTime = encoded.Get(2).GetWord();
    metadata.tieringData = DecodeTieringData(KvHelperSupport::AsTuple(encoded.Get(3)));
    return metadata;
}

namespace FileMetadataEncoding {

ConstTuple Encode(const FileMetadata& metadata, Buffer& buffer)
{
    // This buffer and `emptyElement` back the views nested in `elements`, so both must live until
    // the loop has written them out.
    std::array<char, TieringDataSize> tieringBuffer;
    const ConstTuple tieringData = EncodeTieringDataInto(metadata.tieringData, tieringBuffer);
    const char emptyElement = static_cast<char>(TupleElementType::Empty);
    const TupleElement elements[] = {
        TupleElement::FromUInt64(metadata.size),
        TupleElement::FromUInt64(metadata.creationTime),
        TupleElement::FromUInt64(metadata.updateTime),
        TupleElement::FromConstTuple(tieringData),
        TupleElement::FromConstTuple(ConstTuple(&emptyElement, 1)),
    };
    // The running size is also the offset of the next element. The three integers take 27 of the
    // 43 bytes, leaving 16 for the two nested tuples, whose contents are 9 and 1 bytes.
    std::uint64_t size = 0;
    for (const TupleElement& element : elements)
    {
        size += TupleElementProto::InitFixed(buffer.data() + size, element);
    }
    return ConstTuple(buffer.data(), size);
}

} // namespace FileMetadataEncoding
