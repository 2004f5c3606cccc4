#include "Common/Utils/UrlPathSegment.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>

std::string EncodeUrlPathSegment(const std::string& text)
{
    // pchars allows neither "/", "?", "#" nor "%", so they are all encoded.
    std::string segment = boost::urls::encode(text, boost::urls::pchars);
    if (segment == "." || segment == "..")
    {
        segment = segment == "." ? "%2E" : "%2E%2E";
    }
    return segment;
}
