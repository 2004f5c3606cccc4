/*
 * Takes a request target apart in a fixed order: the fragment goes first, then scheme and
 * authority, then the query is cut from the path, and only then is each part decoded. Because
 * splitting comes before decoding, an escaped '?' or '#' cannot move a boundary. A malformed
 * escape in the path or in the query ends in the same 400 error.
 */
#include "Rest/RequestTarget.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Utils/WipeMemory.h"

#include <Poco/Exception.h>

#include <string_view>
#include <vector>

namespace {

constexpr int badRequest = 400;

[[noreturn]] void ThrowInvalidTarget()
{
    THROW_EXCEPTION(HttpErrorException(badRequest, "The request target is not a valid URI."));
}

std::string Decode(std::string_view encoded)
{
    std::string decoded;
    try
    {
        Poco::URI::decode(std::string(encoded), decoded);
    }
    catch (const Poco::SyntaxException&)
    {
        ThrowInvalidTarget();
    }
    return decoded;
}

// Works as a stack of segments: "/a/./b/../c" pushes a and b, pops b at ".." and yields "/a/c".
// Dots are judged after decoding, so "%2e%2e" climbs just like "..".
std::string ResolvePath(std::string_view rawPath)
{
    std::vector<std::string> segments;
    size_t begin = 0;
    // The bound is inclusive, so an empty path or the empty piece after a final '/' is still
    // visited once; begin then becomes size + 1, which ends the loop.
    while (begin <= rawPath.size())
    {
        size_t end = rawPath.find('/', begin);
        if (end == std::string_view::npos)
        {
            end = rawPath.size();
        }
        // Decoded one segment at a time: a '/' that was encoded never separates.
        std::string segment = Decode(rawPath.substr(begin, end - begin));
        // The explicit length 2 keeps the NUL in the set; a view built from the bare literal would
        // end before it.
        if (segment.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
        {
            THROW_EXCEPTION(
                HttpErrorException(badRequest, "The request path holds an encoded '/' or NUL."));
        }
        if (segment == "..")
        {
            if (!segments.empty())
            {
                segments.pop_back();
            }
        }
        else if (!segment.empty() && segment != ".")
        {
            segments.push_back(std::move(segment));
        }
        begin = end + 1;
    }
    std::string path = "/";
    for (size_t i = 0; i < segments.size(); ++i)
    {
        path += (i > 0 ? "/" : "") + segments[i];
    }
    return path;
}

} // namespace

RequestTarget ParseRequestTarget(const std::string& target)
{
    std::string_view rest = target;
    rest = rest.substr(0, rest.find('#'));
    // An absolute-form target names scheme and authority before its path.
    if (!rest.starts_with('/'))
    {
        if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos)
        {
            const size_t path = rest.find_first_of("/?", scheme + 3);
            rest = path == std::string_view::npos ? std::string_view() : rest.substr(path);
        }
    }
    const size_t query = rest.find('?');
    RequestTarget result;
    result.path = ResolvePath(rest.substr(0, query));
    if (query != std::string_view::npos)
    {
        // The query may carry secrets: no copy is left behind (the handlers' copy is wiped
        // after the verb).
        std::string rawQuery(rest.substr(query + 1));
        Poco::URI holder;
        holder.setRawQuery(rawQuery);
        WipeMemory(rawQuery.data(), rawQuery.size());
        const auto wipeHolder = [&holder] {
            holder.setRawQuery(std::string(holder.getRawQuery().size(), '\0'));
        };
        try
        {
            result.parameters = holder.getQueryParameters();
        }
        catch (const Poco::SyntaxException&)
        {
            // ThrowInvalidTarget does not return, so the wipe has to come first.
            wipeHolder();
            ThrowInvalidTarget();
        }
        wipeHolder();
    }
    return result;
}
