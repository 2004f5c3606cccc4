#pragma once

#include <string>
#include <string_view>
#include <vector>

// Which files take part in the filespace's cross-client file locking, decided by the file's
// extension: the locking-extensions list ("LockingExtensions") and the high-contention list
// ("HighContentionLockingExtensions") of section "FileSystem". An entry is a bare extension
// ("indd") or an application-qualified one ("revit:dat"); entries are kept lower-cased, in the
// order of the setting's text, duplicates and empty entries included.
//
// A plain value member of the file-system actor; used on its fiber only, no lock.
class LockingExtensionsManager
{
public:
    // The entries of a setting text: lower-cased with ToLowerUtf8, white space trimmed off both
    // ends of the whole text (not around the commas), split at every comma. Consecutive commas
    // give an empty entry; the empty text gives one empty entry.
    static std::vector<std::string> ParseExtensions(std::string_view text);

    // Replaces the high-contention list (highContention true) or the locking-extensions list
    // with the parsed text, narrowed by the platform filter FilterLockingExtensions.
    void SetExtensions(std::string_view text, bool highContention);

    // Whether the file at `path`, opened by `application` (a name or a path; empty when the
    // caller names none), matches the locking-extensions list / the high-contention list: its
    // last extension, lower-cased, equals an entry, or "<application stem>:<extension>" does.
    // A name without an extension (or ending in '.') never matches.
    bool IsLockingExtension(std::string_view path, std::string_view application) const;
    bool IsHighContentionLockingExtension(std::string_view path,
                                          std::string_view application) const;

    const std::vector<std::string>& GetLockingExtensions() const { return lockingExtensions; }
    const std::vector<std::string>& GetHighContentionLockingExtensions() const
    {
        return highContentionLockingExtensions;
    }

    // The matching rule itself, for any list: true when the lower-cased last extension of the
    // path's last component, or "<lower-cased stem of the application's last component>:" and
    // that extension, equals an entry byte for byte.
    static bool Matches(const std::vector<std::string>& list, std::string_view path,
                        std::string_view application);

private:
    std::vector<std::string> lockingExtensions;
    std::vector<std::string> highContentionLockingExtensions;
};
