#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/FileSpace/KeyStackVersion.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class MutableBufferBase;

// The numeric id of a node (a client or a server) of a filespace: an unsigned 32-bit number that
// converts to and from std::uint32_t freely. The limits and stored width depend on the key-stack
// version; the forms without an argument read CurrentKeyStackVersion() at the moment of the call.
class NodeId
{
public:
    constexpr NodeId() = default;
    constexpr NodeId(std::uint32_t value)
        : value_(value)
    {}

    constexpr operator std::uint32_t() const { return value_; }

    // The largest node id, 65535 below key stack 3 and 4294967295 from key stack 3 on. The same
    // value stands for a node id that is not assigned yet.
    static NodeId MaxValue();
    static constexpr NodeId MaxValue(KeyStackVersion keyStack)
    {
        return keyStack.HasWideIds() ? NodeId(0xFFFFFFFFu) : NodeId(0xFFFFu);
    }

    // MaxValue() minus 100: a node's own id must be below it; the ids above are reserved.
    static NodeId MaxRegularValue();
    static constexpr NodeId MaxRegularValue(KeyStackVersion keyStack)
    {
        return NodeId(MaxValue(keyStack) - 100u);
    }

    // Stored width in bytes: 2 below key stack 3, 4 from key stack 3 on.
    static std::size_t SerializedSize();
    static constexpr std::size_t SerializedSize(KeyStackVersion keyStack)
    {
        return keyStack.HasWideIds() ? 4 : 2;
    }

private:
    std::uint32_t value_ = 0;
};

// The exception of Version arithmetic.
class VersionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A change stamp: the node that made a change and a per-node counter. Ordered by node id first,
// then by counter. Text form: the node id, a colon and the counter ("7:1234"). A plain value.
class Version
{
public:
    constexpr Version() = default;
    constexpr Version(NodeId nodeId, std::uint64_t counter)
        : counter_(counter)
        , nodeId_(nodeId)
    {}

    static constexpr Version FromNodeAndCounter(NodeId nodeId, std::uint64_t counter)
    {
        return Version(nodeId, counter);
    }

    // (node, 0) and (node, MaxCounter()).
    static constexpr Version MinOfNode(NodeId nodeId) { return Version(nodeId, 0); }
    static Version MaxOfNode(NodeId nodeId);

    // The largest counter: 2^48 - 1 below key stack 3, 2^64 - 1 from key stack 3 on.
    static std::uint64_t MaxCounter();
    static constexpr std::uint64_t MaxCounter(KeyStackVersion keyStack)
    {
        return keyStack.HasWideIds() ? UINT64_MAX : (std::uint64_t{1} << 48) - 1;
    }

    // Stored width of the counter in bytes: 6 below key stack 3, 8 from key stack 3 on.
    static std::size_t CounterSize();
    static constexpr std::size_t CounterSize(KeyStackVersion keyStack)
    {
        return keyStack.HasWideIds() ? 8 : 6;
    }

    // Stored width of a whole Version: 8 below key stack 3, 12 from key stack 3 on.
    static std::size_t SerializedSize();
    static constexpr std::size_t SerializedSize(KeyStackVersion keyStack)
    {
        return CounterSize(keyStack) + NodeId::SerializedSize(keyStack);
    }

    constexpr NodeId GetNodeId() const { return nodeId_; }
    constexpr std::uint64_t GetCounter() const { return counter_; }
    constexpr void SetCounter(std::uint64_t counter) { counter_ = counter; }

    // Parses "node:counter"; blanks around either number are allowed. Node ids take the full
    // 32-bit range and counters the full 64-bit range whatever the key stack, since ids are read
    // before the key stack is known.
    // Throws InvalidArgumentException "Invalid Version: " + text on any other text.
    static Version FromString(std::string_view text);

    std::string ToString() const;

    // A new Version of the same node with the counter raised or lowered by amount.
    // Throws VersionError "The new value would exceed the maximum allowed" when the counter would
    // pass MaxCounter(), and "The value cannot be negative." when amount exceeds the counter.
    Version operator+(std::uint64_t amount) const;
    Version operator-(std::uint64_t amount) const;

    // Writes the counter, then the node id, little-endian in the widths of the current key stack
    // at offset, through the buffer's Copy (which grows it). Returns the offset after them.
    // Throws SerializationException, writing nothing, when the narrow form of a key stack below 3
    // cannot hold the counter or the node id.
    std::size_t Serialize(MutableBufferBase& buffer, std::size_t offset) const;

    // Reads a Version from the start of range in the widths of the current key stack, or of the
    // key stack given. Throws SerializationException "Unable to deserialize Version" when the
    // range is too short.
    static Version Deserialize(MemRange range);
    static Version Deserialize(MemRange range, KeyStackVersion keyStack);

    // Reads a counter of counterSize bytes and then a node id of nodeIdSize bytes from the start
    // of range, little-endian, the missing high bytes 0.
    // REQUIRES: counterSize <= 8 and nodeIdSize <= 4 (InvalidArgumentException otherwise).
    // Throws SerializationException "Unable to deserialize Version" (range size, needed size) when
    // the range holds fewer than counterSize + nodeIdSize bytes.
    static Version DeserializeInternal(MemRange range, std::size_t counterSize,
                                       std::size_t nodeIdSize);

    // The first 8 bytes of the stored form as a little-endian number: below key stack 3 the whole
    // Version (counter in the low 48 bits, node id above), from key stack 3 on the counter alone.
    // Throws as Serialize does.
    std::uint64_t ToPackedUint64() const;

    friend constexpr bool operator==(const Version&, const Version&) = default;
    friend constexpr std::strong_ordering operator<=>(const Version& left, const Version& right)
    {
        if (auto order = left.nodeId_.operator std::uint32_t() <=> right.nodeId_; order != 0)
        {
            return order;
        }
        return left.counter_ <=> right.counter_;
    }

private:
    std::uint64_t counter_ = 0;
    NodeId nodeId_;
};

std::ostream& operator<<(std::ostream& stream, const Version& version);

template <>
struct std::hash<NodeId>
{
    std::size_t operator()(NodeId nodeId) const noexcept
    {
        return std::hash<std::uint32_t>()(nodeId);
    }
};
