/*
 * Builds a bucket name by cleaning the id and the prefix separately and then shortening the prefix
 * alone, so the id survives whole. Building and checking are independent: cleaning keeps capital
 * letters, so a constructed name can still fail IsValidS3BucketName, and a caller that needs both
 * has to ask for the check itself. Nothing here keeps state between calls.
 */
#include "ObjectStore/Common/BucketNameHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Unicode/ToValidUtf8.h"

#include <utility>

namespace BucketNameHelperLocal {

constexpr std::size_t maxBucketNameLength = 63;
constexpr std::size_t minBucketNameLength = 3;

bool IsAsciiLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsLowerCaseLetterOrDigit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Four runs of 1 to 3 digits joined by single dots.
bool LooksLikeIpv4Address(std::string_view name)
{
    int parts = 0;
    std::size_t digits = 0;
    for (const char c : name)
    {
        if (c >= '0' && c <= '9')
        {
            if (++digits > 3)
            {
                return false;
            }
        }
        else if (c == '.' && digits != 0)
        {
            ++parts;
            digits = 0;
        }
        else
        {
            return false;
        }
    }
    return parts == 3 && digits != 0;
}

} // namespace BucketNameHelperLocal

std::string SanitizeBucketNamePart(std::string text)
{
    if (text.empty())
    {
        return text;
    }
    std::string result;
    // "My  Files!" becomes "My-Files": the two spaces add one dash, and the dash for '!' is taken
    // off after the loop.
    for (const char c : ToValidUtf8(text))
    {
        if (BucketNameHelperLocal::IsAsciiLetterOrDigit(c))
        {
            result.push_back(c);
        }
        else if (!result.empty() && result.back() != '-')
        {
            result.push_back('-');
        }
    }
    if (!result.empty() && result.back() == '-')
    {
        result.pop_back();
    }
    return result;
}

std::string BucketNameHelper::ConstructBucketName(std::string prefix, std::string id)
{
    using BucketNameHelperLocal::maxBucketNameLength;
    using BucketNameHelperLocal::minBucketNameLength;
    id = SanitizeBucketNamePart(std::move(id));
    if (id.size() > maxBucketNameLength)
    {
        THROW_EXCEPTION(InvalidArgumentException("Filespace id is too long to for a bucket name"));
    }
    // No room for a prefix and its '-'.
    if (id.size() + 1 >= maxBucketNameLength)
    {
        return id;
    }
    std::string name = SanitizeBucketNamePart(std::move(prefix));
    if (name.empty())
    {
        if (id.size() < minBucketNameLength)
        {
            THROW_EXCEPTION(
                InvalidArgumentException("Not enough information to create bucket name"));
        }
        return id;
    }
    // An id of 40 and a prefix of 30 characters: the prefix is cut to 23, its last character turns
    // into '-', and 22 + 1 + 40 gives 63. The id has at most 61 characters here, so at least 2 of
    // the prefix remain.
    if (name.size() + id.size() > maxBucketNameLength)
    {
        name.resize(maxBucketNameLength - id.size());
    }
    if (!id.empty())
    {
        // A name already at its limit gives up its prefix's last character for the '-'.
        if (name.size() + id.size() == maxBucketNameLength)
        {
            name.back() = '-';
        }
        else
        {
            name.push_back('-');
        }
    }
    name += id;
    if (name.size() < minBucketNameLength)
    {
        THROW_EXCEPTION(InvalidArgumentException("Not enough information to create bucket name"));
    }
    return name;
}

bool BucketNameHelper::IsValidS3BucketName(std::string_view name)
{
    using namespace BucketNameHelperLocal;
    // The length test comes first because front() and back() need a name that is not empty.
    if (name.size() < minBucketNameLength || name.size() > maxBucketNameLength ||
        !IsLowerCaseLetterOrDigit(name.front()) || !IsLowerCaseLetterOrDigit(name.back()) ||
        name.find("..") != std::string_view::npos || LooksLikeIpv4Address(name))
    {
        return false;
    }
    for (const char c : name)
    {
        if (!IsLowerCaseLetterOrDigit(c) && c != '.' && c != '-')
        {
            return false;
        }
    }
    return true;
}
