#include "Common/BasicTypes/Version.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"

#include <array>
#include <charconv>
#include <ostream>

namespace VersionLocal {

constexpr std::size_t MaxSerializedSize = Version::SerializedSize(KeyStackVersion::V3);

std::string_view TrimBlanks(std::string_view text)
{
    constexpr std::string_view blanks = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
    {
        return {};
    }
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Reads a text of decimal digits only. Fails on an empty text, any other character and a value
// out of the range of T.
template <typename T>
bool ParseDigits(std::string_view text, T& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    {
        return false;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

void WriteLittleEndian(char* destination, std::uint64_t value, std::size_t width)
{
    for (std::size_t index = 0; index < width; ++index)
    {
        destination[index] = static_cast<char>(value >> (8 * index));
    }
}

std::uint64_t ReadLittleEndian(const char* source, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < width; ++index)
    {
        value |= std::uint64_t{static_cast<unsigned char>(source[index])} << (8 * index);
    }
    return value;
}

// Writes the stored form of version in the widths of keyStack into destination and returns its
// width. The narrow form refuses values it cannot hold instead of cutting them, so that no
// stored key or record ever names another version than the one given.
std::size_t SerializeTo(const Version& version, KeyStackVersion keyStack,
                        std::array<char, MaxSerializedSize>& destination)
{
    if (version.GetCounter() > Version::MaxCounter(keyStack) ||
        version.GetNodeId() > NodeId::MaxValue(keyStack))
    {
        THROW_EXCEPTION(
            SerializationException("Version does not fit the stored width of key stack " +
                                   keyStack.ToString() + ": " + version.ToString()),
            Version::MaxCounter(keyStack), NodeId::MaxValue(keyStack));
    }
    const std::size_t counterSize = Version::CounterSize(keyStack);
    WriteLittleEndian(destination.data(), version.GetCounter(), counterSize);
    WriteLittleEndian(destination.data() + counterSize, version.GetNodeId(),
                      NodeId::SerializedSize(keyStack));
    return Version::SerializedSize(keyStack);
}

} // namespace VersionLocal

NodeId NodeId::MaxValue()
{
    return MaxValue(CurrentKeyStackVersion());
}

NodeId NodeId::MaxRegularValue()
{
    return MaxRegularValue(CurrentKeyStackVersion());
}

std::size_t NodeId::SerializedSize()
{
    return SerializedSize(CurrentKeyStackVersion());
}

Version Version::MaxOfNode(NodeId nodeId)
{
    return Version(nodeId, MaxCounter());
}

std::uint64_t Version::MaxCounter()
{
    return MaxCounter(CurrentKeyStackVersion());
}

std::size_t Version::CounterSize()
{
    return CounterSize(CurrentKeyStackVersion());
}

std::size_t Version::SerializedSize()
{
    return SerializedSize(CurrentKeyStackVersion());
}

Version Version::FromString(std::string_view text)
{
    const auto colon = text.find(':');
    std::uint32_t nodeId = 0;
    std::uint64_t counter = 0;
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos ||
        !VersionLocal::ParseDigits(VersionLocal::TrimBlanks(text.substr(0, colon)), nodeId) ||
        !VersionLocal::ParseDigits(VersionLocal::TrimBlanks(text.substr(colon + 1)), counter))
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid Version: " + std::string(text)));
    }
    return Version(nodeId, counter);
}

std::string Version::ToString() const
{
    return std::to_string(nodeId_) + ':' + std::to_string(counter_);
}

Version Version::operator+(std::uint64_t amount) const
{
    if (amount > MaxCounter() || counter_ > MaxCounter() - amount)
    {
        THROW_EXCEPTION(VersionError("The new value would exceed the maximum allowed"));
    }
    return Version(nodeId_, counter_ + amount);
}

Version Version::operator-(std::uint64_t amount) const
{
    if (amount > counter_)
    {
        THROW_EXCEPTION(VersionError("The value cannot be negative."));
    }
    return Version(nodeId_, counter_ - amount);
}

std::size_t Version::Serialize(MutableBufferBase& buffer, std::size_t offset) const
{
    std::array<char, VersionLocal::MaxSerializedSize> bytes;
    const std::size_t size = VersionLocal::SerializeTo(*this, CurrentKeyStackVersion(), bytes);
    buffer.Copy(MemRange(bytes.data(), size), offset, size);
    return offset + size;
}

Version Version::Deserialize(MemRange range)
{
    return Deserialize(range, CurrentKeyStackVersion());
}

Version Version::Deserialize(MemRange range, KeyStackVersion keyStack)
{
    return DeserializeInternal(range, CounterSize(keyStack), NodeId::SerializedSize(keyStack));
}

Version Version::DeserializeInternal(MemRange range, std::size_t counterSize,
                                     std::size_t nodeIdSize)
{
    if (counterSize > sizeof(std::uint64_t) || nodeIdSize > sizeof(std::uint32_t))
    {
        THROW_EXCEPTION(InvalidArgumentException("Version field width too large"), counterSize,
                        nodeIdSize);
    }
    const std::size_t neededSize = counterSize + nodeIdSize;
    if (range.GetSize() < neededSize)
    {
        THROW_EXCEPTION(SerializationException("Unable to deserialize Version"), range.GetSize(),
                        neededSize);
    }
    const char* data = range.GetBegin();
    return Version(
        static_cast<std::uint32_t>(VersionLocal::ReadLittleEndian(data + counterSize, nodeIdSize)),
        VersionLocal::ReadLittleEndian(data, counterSize));
}

std::uint64_t Version::ToPackedUint64() const
{
    std::array<char, VersionLocal::MaxSerializedSize> bytes;
    VersionLocal::SerializeTo(*this, CurrentKeyStackVersion(), bytes);
    return VersionLocal::ReadLittleEndian(bytes.data(), sizeof(std::uint64_t));
}

std::ostream& operator<<(std::ostream& stream, const Version& version)
{
    return stream << version.GetNodeId() << ':' << version.GetCounter();
}
