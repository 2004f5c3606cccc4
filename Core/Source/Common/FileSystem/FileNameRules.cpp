/*
 * Decides by text alone, without touching the disk, whether a name is acceptable and how
 * extensions are treated. IsValidFileName cuts out the last component, applies the ending and
 * character rules, and leaves device names to IsReservedFileName, which compares the lower-cased
 * stem.
 */
#include "Common/FileSystem/FileNameRules.h"

#include "Common/Unicode/CaseFolding.h"

#include <algorithm>
#include <array>
#include <filesystem>

namespace {
const std::array<bool, 128>& ForbiddenFileNameCharacters()
{
    // Built once, on the first call; the language makes this initialisation thread-safe.
    static const std::array<bool, 128> table = [] {
        std::array<bool, 128> forbidden{};
        for (int c = 0; c < 32; ++c)
        {
            forbidden[c] = true;
        }
        for (const char c : std::string_view("\"*/:<>?\\|"))
        {
            forbidden[static_cast<unsigned char>(c)] = true;
        }
        return forbidden;
    }();
    return table;
}

bool IsComOrLpt(std::string_view text)
{
    return text == "com" || text == "lpt";
}

// The name without its extension, as the path library defines it.
std::string Stem(std::string_view name)
{
    return std::filesystem::path(name).stem().string();
}
} // namespace

bool IsValidFileName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // A path ending in '/' arrives here with an empty name, so "a/b/" is valid.
    if (name.empty())
    {
        return true;
    }
    if (name.back() == ' ' || name.back() == '.')
    {
        return false;
    }
    const auto& forbidden = ForbiddenFileNameCharacters();
    const bool hasForbidden = std::any_of(name.begin(), name.end(), [&forbidden](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // The range test must come first, since the table has only 128 elements.
        return byte < 128 && forbidden[byte];
    });
    return !hasForbidden && !IsReservedFileName(name);
}

bool IsReservedFileName(std::string_view name)
{
    // Only the last extension is dropped: "CON.txt" becomes "con" and is reserved, while
    // "con.tar.gz" becomes "con.tar" and is not.
    const std::string stem = ToLowerUtf8(Stem(name));
    const std::string_view text(stem);
    // The size is in bytes: "com1" has 4, but a superscript digit takes two bytes in UTF-8, which
    // makes 5.
    switch (text.size())
    {
    case 3:
        return text == "con" || text == "prn" || text == "aux" || text == "nul";
    case 4:
        return text[3] >= '0' && text[3] <= '9' && IsComOrLpt(text.substr(0, 3));
    case 5:
    {
        const std::string_view superscript = text.substr(3);
        return (superscript == "\xC2\xB9" || superscript == "\xC2\xB2" ||
                superscript == "\xC2\xB3") &&
               IsComOrLpt(text.substr(0, 3));
    }
    default:
        return false;
    }
}

bool IsInddFile(std::string_view path)
{
    // "Layout.INDD" matches. A file named just ".indd" does not, because the path library treats a
    // leading dot as part of the stem.
    return ToLowerUtf8(std::filesystem::path(path).extension().string()) == ".indd";
}

void FilterLockingExtensions(std::vector<std::string>& extensions)
{
    // Must be looked up before the list is cleared. Duplicates collapse: "docx", "indd", "indd"
    // becomes a single "indd".
    const bool hasIndd =
        std::find(extensions.begin(), extensions.end(), "indd") != extensions.end();
    extensions.clear();
    if (hasIndd)
    {
        extensions.emplace_back("indd");
    }
}
