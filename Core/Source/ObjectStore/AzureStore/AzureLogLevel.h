#pragma once

// The process's one switch for the Azure request layer's own log lines, as the logger
// configuration hands it the level of the logger name "Azure". A header of its own: the request
// layer's headers bring the object stores' HTTP names, which clash with the REST layer's.

#include "Common/Log/Logger.h"

// Maps the program's level onto the layer's scale and sets it for every request started later
// (AzureLowLevelHelper::SetLogLevel). Thread-safe; cannot fail.
void SetAzureLogLevel(LogLevel level);
