#pragma once

#include "Common/Tuple/TupleElement.h"

#include <cstdint>
#include <string>

// Shared validator of setting values. A validator never throws for bad input: it refuses it,
// and the creating definition reports the refusal.

namespace Config {

// Accepts a text element naming a proxy: empty (after trimming: no proxy), or a host and an
// optional port, optionally preceded by "http://" or "https://". The text is trimmed and
// lower-cased first; a registered host name must pass IsValidHostName, a port IsValidPort.
// Refuses anything else: another scheme, user information, a path (even a lone "/"), a query,
// a fragment, an empty port after ":", text that is no URI, and elements that are not text.
bool ValidateProxyLocation(const TupleElement& element);

// A host name of 1 to 253 characters made of dot-separated labels of lower-case letters, digits
// and inner hyphens, each label 1 to 63 characters long and beginning and ending with a letter
// or digit; refused when it contains three runs of digits joined by dots anywhere.
bool IsValidHostName(const std::string& host);

// True for a text element, whatever its content.
bool IsText(const TupleElement& element);

// True for an unsigned 32-bit element within [low, high].
bool IsUint32Between(const TupleElement& element, std::uint64_t low, std::uint64_t high);

// True for an unsigned 32-bit 0 or 1.
bool IsUint32Flag(const TupleElement& element);

// A non-empty text beginning with an unsigned decimal number from 1 to 65535.
bool IsValidPort(const std::string& port);

} // namespace Config
