#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// The rights that a share grants: up to eight flags kept as bits, flag 0 "full", 1 "read",
// 2 "write"; what the other flags mean lies with the checks that read them. Stored and exchanged
// as a 64-bit number of which only the low 8 bits are ever set. A plain value.
class Permissions
{
public:
    static constexpr std::uint8_t Full = 0;
    static constexpr std::uint8_t Read = 1;
    static constexpr std::uint8_t Write = 2;
    static constexpr std::size_t FlagCount = 8;

    // No flag set.
    Permissions() = default;

    // The listed flags. Throws std::out_of_range "bitset set argument out of range" for a flag
    // above 7; nothing is built then.
    Permissions(std::initializer_list<std::uint8_t> flags)
    {
        for (const std::uint8_t flag : flags)
        {
            Set(flag);
        }
    }

    // The listed flags, as the initializer-list form (same error).
    explicit Permissions(const std::vector<std::uint8_t>& flags)
    {
        for (const std::uint8_t flag : flags)
        {
            Set(flag);
        }
    }

    // The flags of the low 8 bits; higher bits are dropped.
    static Permissions FromBits(std::uint64_t value)
    {
        Permissions permissions;
        permissions.bits = std::bitset<FlagCount>(value & 0xFFu);
        return permissions;
    }

    // The raw byte's bits become the flags, bit n for flag n.
    static Permissions FromByte(std::uint8_t raw) { return FromBits(raw); }

    std::uint64_t GetBits() const { return bits.to_ullong(); }
    // The same word.
    std::uint64_t Value() const { return GetBits(); }

    // Sets the flag. Throws std::out_of_range "bitset set argument out of range" for a flag
    // above 7, leaving the set as it was.
    void Add(std::uint8_t flag) { Set(flag); }

    // The flags of either set; this one stays as it is.
    Permissions Union(const Permissions& other) const { return *this | other; }

    // False for a flag above 7: no such flag is ever set.
    bool Has(std::uint8_t flag) const { return flag < FlagCount && bits.test(flag); }

    bool IsEmpty() const { return bits.none(); }

    // Whether an entry with these effective rights may do what needs `required`: full access
    // grants everything, otherwise every required flag must be held.
    bool Grants(const Permissions& required) const
    {
        return Has(Full) || (bits & required.bits) == required.bits;
    }

    // The union: the flags of either set.
    Permissions& operator|=(const Permissions& other)
    {
        bits |= other.bits;
        return *this;
    }

    friend Permissions operator|(Permissions left, const Permissions& right)
    {
        return left |= right;
    }

    friend bool operator==(const Permissions&, const Permissions&) = default;

private:
    void Set(std::uint8_t flag)
    {
        if (flag >= FlagCount)
        {
            throw std::out_of_range("bitset set argument out of range");
        }
        bits.set(flag);
    }

    std::bitset<FlagCount> bits;
};

// The texts of the held flags that have one, in flag order, joined by ", ": "full", "read",
// "write". Flags 3 to 7 have no text.
inline std::ostream& operator<<(std::ostream& stream, const Permissions& permissions)
{
    static constexpr const char* texts[] = {"full", "read", "write"};
    const char* separator = "";
    for (std::uint8_t flag = 0; flag < std::size(texts); ++flag)
    {
        if (permissions.Has(flag))
        {
            stream << separator << texts[flag];
            separator = ", ";
        }
    }
    return stream;
}

// The same texts as a string ("" for a set without named flags); the share-grant log line
// "Access '%s' granted to '%s' for %s." carries it.
inline std::string AccessFlagsToString(const Permissions& permissions)
{
    std::ostringstream text;
    text << permissions;
    return text.str();
}
