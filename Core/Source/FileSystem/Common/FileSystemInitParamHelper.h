#pragma once

#include "Common/FileSpace/FilespaceVersion.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "FileSystem/Common/FileSystemInitializer.h"

// The first check of every initializer run: which filespace version the filespace has or will
// have, and whether the parameters carry what its encryption needs. Nothing is created or
// changed before it has passed.
class FileSystemInitParamHelper
{
public:
    // Initialisation: requires "encryptionMode" "encrypted", then reads "filespaceVersion" as a
    // decimal integer (leading blanks and a sign allowed, reading stops at the first non-digit;
    // 10 when absent). Reconfiguration: requires the password below V7, the workspace token
    // from V7 on, and keeps `version`, which only this mode reads. Throws
    // InvalidArgumentException "Invalid filespace version " + the version when it is not
    // supported, or + the parameter's text when that holds no number of 16 bits; and the
    // refusals of the two checks below.
    FileSystemInitParamHelper(const FileSystemInitParams& params, FilespaceVersion version,
                              FileSystemInitializer::InitializerMode mode);

    FilespaceVersion GetFilespaceVersion() const { return filespaceVersion; }

    // Throws InvalidArgumentException "Encryption is required for all filespace versions"
    // unless "encryptionMode" is exactly "encrypted".
    static void ValidateEncryptionModeOnInit(const FileSystemInitParams& params);

    // Throws InvalidArgumentException "Password is required for reconfiguring filespaces older
    // than V7" below V7 without a non-empty "password", and "Workspace token is missing or
    // invalid." from V7 on without a non-empty "workspaceAccessToken". Whether they are right
    // is the administrator check's concern.
    static void ValidateEncryptionModeOnReconfigure(const FileSystemInitParams& params,
                                                    FilespaceVersion version);

private:
    FilespaceVersion filespaceVersion;
};
