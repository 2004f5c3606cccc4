/*
 * Settles the filespace version of an initializer run and refuses the run when its parameters lack
 * what encryption needs. The constructor does this in one pass: initialisation takes the version
 * from the parameters, reconfiguration keeps the one handed in, and both end at the same support
 * check. Every refusal is an exception, so an object that exists holds a supported version.
 */
#include "FileSystem/Common/FileSystemInitParamHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

namespace FileSystemInitParamHelperLocal {

// An absent name and an empty text count the same here, so an empty value does not satisfy a
// requirement.
bool HasNonEmpty(const FileSystemInitParams& params, const char* name)
{
    const auto found = params.find(name);
    return found != params.end() && !found->second.empty();
}

// Leading blanks and a sign are accepted and the digits end at the first other character
// ("10abc" is 10), as filespaces have always been created. A text without a number, or one
// outside 16 bits, is refused instead of being wrapped onto another version (65546 is not 10).
FilespaceVersion ReadFilespaceVersion(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a leftover ERANGE from an
    // earlier call would otherwise refuse a good number.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // An unchanged end pointer means no digits were found, which also covers the empty text. The
    // range test must precede the cast below: 65535 passes, while 65536 would become 0 and -1
    // would become 65535.
    if (end == begin || errno == ERANGE || value < 0 ||
        value > std::numeric_limits<std::uint16_t>::max())
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid filespace version " + text));
    }
    return FilespaceVersion(static_cast<std::uint16_t>(value));
}

} // namespace FileSystemInitParamHelperLocal

FileSystemInitParamHelper::FileSystemInitParamHelper(const FileSystemInitParams& params,
                                                     FilespaceVersion version,
                                                     FileSystemInitializer::InitializerMode mode)
    : filespaceVersion(version)
{
    if (mode == FileSystemInitializer::InitializerMode::Initialize)
    {
        // The encryption mode is refused before the version text is read.
        ValidateEncryptionModeOnInit(params);
        const auto found = params.find("filespaceVersion");
        // Only an absent version falls back to the default; one that is present but empty is
        // refused by ReadFilespaceVersion.
        filespaceVersion = found != params.end()
                               ? FileSystemInitParamHelperLocal::ReadFilespaceVersion(found->second)
                               : FilespaceVersion::Default;
    }
    else
    {
        ValidateEncryptionModeOnReconfigure(params, version);
    }
    if (!IsFilespaceVersionSupported(filespaceVersion))
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Invalid filespace version " + filespaceVersion.ToString()));
    }
}

void FileSystemInitParamHelper::ValidateEncryptionModeOnInit(const FileSystemInitParams& params)
{
    const auto found = params.find("encryptionMode");
    if (found == params.end() || found->second != "encrypted")
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Encryption is required for all filespace versions"));
    }
}

void FileSystemInitParamHelper::ValidateEncryptionModeOnReconfigure(
    const FileSystemInitParams& params, FilespaceVersion version)
{
    if (version < FilespaceVersion::V7)
    {
        if (!FileSystemInitParamHelperLocal::HasNonEmpty(params, "password"))
        {
            THROW_EXCEPTION(InvalidArgumentException(
                "Password is required for reconfiguring filespaces older than V7"));
        }
    }
    else if (!FileSystemInitParamHelperLocal::HasNonEmpty(params, "workspaceAccessToken"))
    {
        THROW_EXCEPTION(InvalidArgumentException("Workspace token is missing or invalid."));
    }
}
