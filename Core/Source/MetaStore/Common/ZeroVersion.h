#pragma once

#include "Common/BasicTypes/Version.h"

// Node 0, counter 0: stands for a missing store time and stamps resolved conflict updates.
inline constexpr Version ZeroVersion{};
