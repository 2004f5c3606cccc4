#pragma once

#include "Common/BasicTypes/Exceptions.h"

// A layout record that this program cannot read or write, such as an unknown base pointer type.
ZT_DECLARE_EXCEPTION(UnsupportedLayoutFeatureException, FilespaceVersionException);
