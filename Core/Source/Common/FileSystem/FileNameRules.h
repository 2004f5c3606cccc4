#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Which entry names the file-system layer accepts as compatible names: the device names and the
// characters that Windows reserves are refused, so that a filespace stays usable from every
// client. All functions are stateless and thread-safe.

// The longest name, in bytes of UTF-8, that a new entry may take. An entry's records hold its
// encrypted name in a tuple element, which is at most 65,535 bytes with what surrounds the name;
// a longer name would be stored cut or not at all, and the entry could then be neither found nor
// deleted. The margin leaves room for the record's other fields in every filespace version.
inline constexpr std::size_t MaxEntryNameLength = 64000;
// A link's records hold its name and its target in the same element: the longest the two may
// be together, in bytes.
inline constexpr std::size_t MaxLinkRecordLength = 65000;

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
