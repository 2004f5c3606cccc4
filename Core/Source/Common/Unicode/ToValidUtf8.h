#pragma once

#include <string>
#include <string_view>

// The text with every maximal ill-formed UTF-8 byte sequence replaced by '?'; well-formed text
// comes back unchanged. Peers compute the same texts (the web service signs e-mails passed through
// it), so the replacement is part of what they rely on. Thread-safe.
std::string ToValidUtf8(std::string_view text);
