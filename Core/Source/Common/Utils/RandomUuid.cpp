/*
 * Draws 16 random bytes and stamps the version and variant bits over them; the free functions both
 * end in the call operator.
 */
#include "Common/Utils/RandomUuid.h"

#include "Common/Utils/SecureRandom.h"

boost::uuids::uuid UuidGenerator::operator()() const
{
    boost::uuids::uuid value{};
    FillRandomBytes(value.data, sizeof(value.data));
    // A drawn byte 0xAB becomes 0x4B here.
    value.data[6] = static_cast<std::uint8_t>((value.data[6] & 0x0F) | 0x40);
    value.data[8] = static_cast<std::uint8_t>((value.data[8] & 0x3F) | 0x80);
    return value;
}

boost::uuids::uuid GenerateRandomUuid(UuidGenerator& generator)
{
    return generator();
}

boost::uuids::uuid GenerateRandomUuid()
{
    return UuidGenerator()();
}
