#pragma once

#include <string>
#include <string_view>

// The text reduced to bucket-name characters: ASCII letters and digits are kept as they are (no
// case change); every run of other bytes (invalid UTF-8 included) becomes one '-', except at the
// start and at the end.
std::string SanitizeBucketNamePart(std::string text);

// The rule that names the bucket (container) of a filespace. Bucket names in use rely on it:
// change nothing, letter case included.
class BucketNameHelper
{
public:
    // The cleaned id, preceded by the cleaned prefix and '-' while the whole fits 63 characters:
    // a long prefix is cut (its last kept character becomes the '-' when the name reaches 63
    // characters); an id of 62 or 63 characters is the name alone. The result has 3 to 63
    // characters, all ASCII letters, digits or '-', and ends with the whole cleaned id. Throws
    // InvalidArgumentException "Filespace id is too long to for a bucket name" for a cleaned id
    // of 64 characters or more, and "Not enough information to create bucket name" when the name
    // would have fewer than 3 characters.
    static std::string ConstructBucketName(std::string prefix, std::string id);

    // Whether S3 can hold a bucket of this name: 3 to 63 characters of lower-case ASCII letters,
    // digits, '.' and '-', beginning and ending with a letter or a digit, no two '.' in a row, and
    // not the four dotted numbers of an IPv4 address.
    static bool IsValidS3BucketName(std::string_view name);
};
