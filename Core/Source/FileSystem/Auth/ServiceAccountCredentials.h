#pragma once

#include <string_view>

namespace Auth {

// True only when the user name is empty and the password has the form of a service-account token:
// three non-empty parts without colons, joined by two colons. Thread-safe.
bool IsServiceAccountCredentials(std::string_view userName, std::string_view password);

} // namespace Auth
