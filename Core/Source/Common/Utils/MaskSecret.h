#pragma once

#include <string>
#include <string_view>

// Returns secret with its characters replaced by "*" so that it can be logged: a secret shorter
// than 32 characters shows none of them, a longer one its first and last 2 characters. The
// length stays visible. Never throws apart from allocation failure.
std::string MaskSecret(std::string_view secret);
