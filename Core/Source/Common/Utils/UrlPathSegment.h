#pragma once

#include <string>

// `text` percent-encoded as one segment of a URL's path: "/", "?", "#" and "%" never act as
// delimiters or escapes, and "." or ".." never become dot segments, so an id placed in a path
// cannot send the request (and the token it carries) to another path.
std::string EncodeUrlPathSegment(const std::string& text);
