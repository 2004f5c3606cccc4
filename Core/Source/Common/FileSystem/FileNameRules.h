#pragma once

#include <string>
#include <string_view>
#include <vector>

// Which entry names the file-system layer accepts as compatible names: the device names and the
// characters that Windows reserves are refused, so that a filespace stays usable from every
// client. All functions are stateless and thread-safe.

// Applies the name rules to the last component of path (the text after its last '/'): the
// empty name is valid; a name ending in a space or '.' is invalid; a name containing a control
// character (0 to 31) or one of " * / : < > ? \ | is invalid; otherwise the name is valid unless
// IsReservedFileName holds. Bytes of 128 and above are never refused.
bool IsValidFileName(std::string_view path);

// Whether the name without its extension, lower-cased, is a reserved device name: "con", "prn",
// "aux", "nul", or "com"/"lpt" followed by one ASCII digit or by the superscript digit one, two
// or three.
bool IsReservedFileName(std::string_view name);

// Whether the extension of path (from its last '.', the dot included), lower-cased, is ".indd".
bool IsInddFile(std::string_view path);

// Narrows the lock-on-open extension list to what this platform supports: the single entry
// "indd" when the list holds "indd" (exactly; callers lower-case the list first), else nothing.
void FilterLockingExtensions(std::vector<std::string>& extensions);
