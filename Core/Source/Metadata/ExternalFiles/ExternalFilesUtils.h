#pragma once

#include "Common/FileId/FileId.h"
#include "ConfigManager/OptionalBoolean.h"

#include <cstdint>

class FileLayoutManagerBase;

// The two guards that every external-file operation passes, and the test whether a file is
// external. No state.
namespace ExternalFilesUtils {

// Throws FilespaceVersionException "External files are not supported in filespace versions < V9"
// when the process's filespace version is below 9, and what FilespaceContext throws while the
// version is not known.
void ValidateExternalFilesSupported();

// Throws InvalidStateException "External files feature is not enabled" unless the setting's
// value is True; an unset setting keeps the feature off.
void ValidateExternalFilesEnabled(Config::OptionalBoolean externalFilesEnabled);

// Whether the file's layout marks it external; the selector goes to the layout read unchanged.
// Throws what the layout read throws.
bool IsExternalFile(const FileLayoutManagerBase& layoutManager, const FileId& file,
                    std::uint32_t selector);

} // namespace ExternalFilesUtils
