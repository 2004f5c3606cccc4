/*
 * Turns setting texts into two lists of lower-cased entries and tests a file's extension against
 * them. Setting a list parses the text, then filters the result in place; both queries run the
 * same matching rule, each on its own list. Extensions are lower-cased at query time too, so the
 * byte-for-byte comparison ignores case.
 */
#include "FileSystem/Client/LockingExtensionsManager.h"

#include "Common/FileSystem/FileNameRules.h"
#include "Common/Unicode/CaseFolding.h"

#include <algorithm>

namespace LockingExtensionsManagerLocal {

constexpr std::string_view WhiteSpace = " \t\n\v\f\r";

// The text after the last '/'.
std::string_view LastComponent(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace LockingExtensionsManagerLocal

std::vector<std::string> LockingExtensionsManager::ParseExtensions(std::string_view text)
{
    using namespace LockingExtensionsManagerLocal;
    const std::string lowered = ToLowerUtf8(text);
    std::string_view rest(lowered);
    const std::size_t first = rest.find_first_not_of(WhiteSpace);
    // Once a first non-blank exists, a last one does too, so the length cannot underflow: "  a,b "
    // gives first 2, last 4, length 3.
    rest = first == std::string_view::npos
               ? std::string_view()
               : rest.substr(first, rest.find_last_not_of(WhiteSpace) - first + 1);

    std::vector<std::string> entries;
    for (;;)
    {
        const std::size_t comma = rest.find(',');
        // Without a comma the count is npos, which takes all that remains. "a," therefore yields
        // "a" and then an empty entry.
        entries.emplace_back(rest.substr(0, comma));
        if (comma == std::string_view::npos)
        {
            return entries;
        }
        rest.remove_prefix(comma + 1);
    }
}

void LockingExtensionsManager::SetExtensions(std::string_view text, bool highContention)
{
    std::vector<std::string>& list =
        highContention ? highContentionLockingExtensions : lockingExtensions;
    list = ParseExtensions(text);
    FilterLockingExtensions(list);
}

bool LockingExtensionsManager::IsLockingExtension(std::string_view path,
                                                  std::string_view application) const
{
    return Matches(lockingExtensions, path, application);
}

bool LockingExtensionsManager::IsHighContentionLockingExtension(std::string_view path,
                                                                std::string_view application) const
{
    return Matches(highContentionLockingExtensions, path, application);
}

bool LockingExtensionsManager::Matches(const std::vector<std::string>& list, std::string_view path,
                                       std::string_view application)
{
    using namespace LockingExtensionsManagerLocal;
    const std::string_view name = LastComponent(path);
    const std::size_t dot = name.rfind('.');
    // A trailing dot must stop here: its empty extension would equal the empty entry that an empty
    // setting text produces. ".dat" passes, with extension "dat".
    if (name == "." || name == ".." || dot == std::string_view::npos || dot + 1 == name.size())
    {
        return false;
    }
    const std::string extension = ToLowerUtf8(name.substr(dot + 1));
    if (std::find(list.begin(), list.end(), extension) != list.end())
    {
        return true;
    }

    std::string_view stem = LastComponent(application);
    const std::size_t stemDot = stem.rfind('.');
    // A leading dot is part of the stem, so ".tool" stays whole.
    if (stemDot != std::string_view::npos && stemDot != 0 && stem != "..")
    {
        stem = stem.substr(0, stemDot);
    }
    // "/apps/Revit.exe" opening "model.DAT" gives "revit:dat"; an empty application gives ":dat".
    const std::string qualified = ToLowerUtf8(stem) + ":" + extension;
    return std::find(list.begin(), list.end(), qualified) != list.end();
}
