#pragma once

#include "Common/BasicTypes/Exceptions.h"

// A stored record uses a layout feature this client does not know.
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(UnsupportedLayoutFeatureException, FilespaceVersionException,
                                  "Unsupported file layout feature.");
