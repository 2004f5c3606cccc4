#pragma once

#include <boost/uuid/uuid.hpp>

// Source of random version-4 UUIDs for identifiers shared with other clients (object names, key
// ids, principal ids, cache ids). Draws every UUID from the operating system's cryptographic
// random source, so identifiers of different clients and processes do not collide. Holds no
// state; thread-safe.
class UuidGenerator
{
public:
    using result_type = boost::uuids::uuid;

    // Returns a new random UUID with the version (4) and RFC 4122 variant bits set.
    // Throws InternalErrorException when the random source fails.
    boost::uuids::uuid operator()() const;
};

// A new random version-4 UUID from the generator; throws as UuidGenerator.
boost::uuids::uuid GenerateRandomUuid(UuidGenerator& generator);

// A new random version-4 UUID from the operating system's random source; throws as
// UuidGenerator.
boost::uuids::uuid GenerateRandomUuid();
