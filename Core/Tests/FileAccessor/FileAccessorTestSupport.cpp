/*
 * Creates a uniquely named temporary folder on construction and deletes its whole tree on
 * destruction, ignoring removal errors.
 */
#include "FileAccessor/FileAccessorTestSupport.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

ScopedTempFolder::ScopedTempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "fileaccessor-XXXXXX").string();
    // On success mkdtemp has replaced the X's in place, so pattern then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr)
    {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    m_path = pattern;
}

ScopedTempFolder::~ScopedTempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}
