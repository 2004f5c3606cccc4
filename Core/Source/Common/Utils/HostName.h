#pragma once

#include <string>

// Returns the name of this host, or "unknown" when the system cannot tell. Never throws apart
// from allocation failure.
std::string GetHostName();
