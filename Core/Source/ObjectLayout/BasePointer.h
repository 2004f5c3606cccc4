#pragma once

#include <boost/uuid/uuid.hpp>

#include <string>
#include <variant>

namespace ObjectLayout {

// An ordinary file: its bytes are in the filespace's own objects.
struct NoBasePointer
{
    friend bool operator==(const NoBasePointer&, const NoBasePointer&) = default;
};

// An external file backed by one object of a registered data store. The byte strings are opaque
// here: the external-file code encrypts them and the block reader decrypts them.
struct SingleObjectPointer
{
    std::string encryptedUrl;
    std::string encryptedObjectId;
    std::string iv;
    std::string checksum;
    // The key id of the data-store credentials under which the object was linked.
    boost::uuids::uuid keyId{};

    friend bool operator==(const SingleObjectPointer&, const SingleObjectPointer&) = default;
};

// An external file read from an HTTP URL.
struct HttpPointer
{
    std::string encryptedUrl;

    friend bool operator==(const HttpPointer&, const HttpPointer&) = default;
};

// Where an external file's bytes are; the alternative's index is its stored type tag.
using BasePointer = std::variant<NoBasePointer, SingleObjectPointer, HttpPointer>;

} // namespace ObjectLayout
