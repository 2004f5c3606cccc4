#pragma once

#include <boost/url/url.hpp>

#include <string_view>

// The URI of a URL text of the HTTP store (a presigned URL or an HTTP link). The path and query
// are sent as the text carries them: escapes stay escapes, so "%2F" is not turned into a "/" and
// "+" not into a blank (either would name another object and break a presigned signature), and
// the query, with its signature, is untouched. Bytes a URI cannot hold (blanks, non-ASCII,
// a "%" not followed by two hexadecimal digits) are percent-encoded once.
// Throws InvalidArgumentException "Invalid URL: " + the text up to its first "?" when the text is
// no http or https URL with a host.
boost::urls::url ParseUrl(std::string_view text);
