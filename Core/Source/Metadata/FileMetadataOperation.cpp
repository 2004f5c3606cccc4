/*
 * Converts one metadata change to and from its stored tuple and merges it into a file's metadata
 * record. Serialize writes the current four-element form; Deserialize has DeserializeChecked read
 * the elements by position, stopping early where an older form ends, and reports out-of-range
 * reads as parse errors. ApplyToGlobal and ApplyToLocal take over the times and tiering data alike
 * but follow different sizes. The element order and byte offsets on the writing and reading sides
 * must stay in step, since stored blocks depend on them.
 */
#include "Metadata/FileMetadataOperation.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Utils/ClockUtils.h"
#include "Metadata/KvHelpers/FileMetadataEncoding.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"

#include <boost/endian/conversion.hpp>

#include <array>
#include <cstring>
#include <limits>
#include <ostream>

namespace {

constexpr std::uint64_t OperationMarker = std::numeric_limits<std::uint64_t>::max();
// Three 8-byte words at offsets 0, 8 and 16: block size, creation time, update time.
constexpr std::size_t OperationRangeSize = 24;

std::uint64_t ReadLittleEndian(const char* bytes)
{
    // Copied with memcpy because the bytes inside a tuple need not be aligned for a 64-bit load.
    // The fixed byte order makes stored data read the same on every host: the bytes 01 02 followed
    // by six zeros give 513.
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, sizeof(value));
    return boost::endian::little_to_native(value);
}

void WriteLittleEndian(char* bytes, std::uint64_t value)
{
    const std::uint64_t stored = boost::endian::native_to_little(value);
    std::memcpy(bytes, &stored, sizeof(stored));
}

// The element at the index, refused with a parse error unless it is of the kind.
TupleElement ExpectElement(const ConstTuple& tuple, std::uint64_t index, TupleElementType kind,
                           const char* condition)
{
    // The kind is checked before the element is handed out, because callers go on to use its word
    // or pointer as that kind.
    const TupleElement element = tuple.Get(index);
    if (element.GetType() != kind)
    {
        THROW_EXCEPTION(KeyValueParseException(), "FileMetadataOperation::Deserialize", condition,
                        tuple);
    }
    return element;
}

FileMetadataOperation DeserializeChecked(const ConstTuple& tuple)
{
    const std::uint64_t count = tuple.Count();
    if (count < 2)
    {
        THROW_EXCEPTION(KeyValueParseException(), "FileMetadataOperation::Deserialize",
                        "elementCount < 2", count);
    }
    FileMetadataOperation operation;
    const TupleElement range =
        ExpectElement(tuple, 1, TupleElementType::Bytes, "element 1 is not a byte range");
    // For a byte range the word is its length. This check must precede the three reads below,
    // which take 24 bytes without any check of their own.
    if (range.GetWord() != OperationRangeSize)
    {
        THROW_EXCEPTION(KeyValueParseException(), "FileMetadataOperation::Deserialize",
                        "element 1 is not 24 bytes", range.GetWord());
    }
    const char* bytes = range.GetPointer();
    operation.blockSize = ReadLittleEndian(bytes);
    operation.createTime = ReadLittleEndian(bytes + 8);
    operation.updateTime = ReadLittleEndian(bytes + 16);
    // The oldest form has no file size of its own, so a block size of 4096 also becomes a file
    // size of 4096.
    if (count == 2)
    {
        operation.fileSize = operation.blockSize;
        return operation;
    }
    operation.fileSize =
        ExpectElement(tuple, 2, TupleElementType::UInt64, "element 2 is not a uint64").GetWord();
    if (count == 3)
    {
        return operation;
    }
    const TupleElement tiering =
        ExpectElement(tuple, 3, TupleElementType::Tuple, "element 3 is not a sub-tuple");
    // The sub-tuple's bytes are opened as a tuple in their own right. The check on its element 0
    // is made only for its exception, so that DecodeTieringData is not given a value of another
    // kind. Elements after index 3 are not looked at.
    const ConstTuple encoded(tiering.AsMemRange());
    ExpectElement(encoded, 0, TupleElementType::UInt64, "tiering data is not a uint64");
    operation.tieringData = DecodeTieringData(encoded);
    return operation;
}

} // namespace

FileMetadataOperation::FileMetadataOperation()
{
    const auto now = static_cast<std::uint64_t>(NowNanoseconds());
    updateTime = now;
    createTime = now;
}

// The creation time is the first argument although updateTime is the first member. All four
// numbers have the same type, so swapped arguments still compile.
FileMetadataOperation::FileMetadataOperation(std::uint64_t createTime, std::uint64_t updateTime,
                                             std::uint64_t blockSize, std::uint64_t fileSize,
                                             const TieringData& tieringData)
    : updateTime(updateTime)
    , createTime(createTime)
    , blockSize(blockSize)
    , fileSize(fileSize)
    , tieringData(tieringData)
{}

std::string FileMetadataOperation::Serialize() const
{
    // The stored form has no place for the flag. A truncation would be read back as an ordinary
    // change, and ApplyToGlobal would then not shrink the size.
    if (truncate)
    {
        THROW_EXCEPTION(AssertionFailedException(), "!truncate");
    }
    std::array<char, OperationRangeSize> range;
    WriteLittleEndian(range.data(), blockSize);
    WriteLittleEndian(range.data() + 8, createTime);
    WriteLittleEndian(range.data() + 16, updateTime);
    const Tuple tiering = EncodeTieringData(tieringData);
    const Tuple serialized = MakeTuple(OperationMarker, MemRange(range.data(), range.size()),
                                       fileSize, static_cast<const ConstTuple&>(tiering));
    // The size is passed explicitly because the bytes may contain zeros, which would end a C
    // string early.
    return std::string(serialized.GetData(), serialized.GetSize());
}

FileMetadataOperation FileMetadataOperation::Deserialize(const std::string& serialized)
{
    const ConstTuple tuple(serialized);
    try
    {
        return DeserializeChecked(tuple);
    }
    catch (const KeyValueParseException&)
    {
        // Parse errors already carry the condition that failed and pass on unchanged.
        throw;
    }
    catch (const std::out_of_range& error)
    {
        // Corrupt bytes: an element that claims more bytes than there are.
        THROW_EXCEPTION(KeyValueParseException(), "FileMetadataOperation::Deserialize",
                        error.what(), serialized.size());
    }
}

void FileMetadataOperation::ApplyToGlobal(FileMetadata& global) const
{
    // Times and tiering data are overwritten without comparison, so the operation applied last
    // decides them, even if its times are older.
    global.creationTime = createTime;
    global.updateTime = updateTime;
    global.tieringData = tieringData;
    // The blocks of one change may end before the end of the file, so a smaller block size alone
    // proves nothing about the file's length. With a global size of 8192, a block size of 4096
    // leaves 8192, 10000 raises it to 10000, and 4096 with truncate set lowers it to 4096.
    if (truncate || blockSize >= global.size)
    {
        global.size = blockSize;
    }
}

void FileMetadataOperation::ApplyToLocal(FileMetadata& local) const
{
    local.creationTime = createTime;
    local.updateTime = updateTime;
    local.tieringData = tieringData;
    // Does not look at truncate: a file size of 100 leaves a local size of 300 as it is.
    if (fileSize >= local.size)
    {
        local.size = fileSize;
    }
}

void FileMetadataOperation::Print(std::ostream& stream) const
{
    // The flag is written as a number so that the text does not depend on the stream's boolalpha
    // setting.
    stream << "FileMetadataOperation(updateTime=" << updateTime << ", createTime=" << createTime
           << ", blockSize=" << blockSize << ", fileSize=" << fileSize
           << ", truncate=" << (truncate ? 1 : 0) << ", " << tieringData.ToString() << ")";
}

std::ostream& operator<<(std::ostream& stream, const FileMetadataOperation& operation)
{
    operation.Print(stream);
    return stream;
}

std::ostream& operator<<(std::ostream& stream, const FileMetadata& metadata)
{
    return stream << "FileMetadata(size=" << metadata.size
                  << ", creationTime=" << metadata.creationTime
                  << ", updateTime=" << metadata.updateTime << ", "
                  << metadata.tieringData.ToString() << ")";
}
