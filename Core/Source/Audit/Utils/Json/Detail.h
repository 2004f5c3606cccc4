#pragma once

// The names of the audit operation types, as the JSON lines of the audit log store them under
// "action". Stateless; any thread.

#include "Audit/AuditOperation.h"

#include <string_view>

namespace Detail {

// The type's name ("FileCreate", ..., "PreHydrate"); "Unknown" for a value above 12.
std::string_view AuditOperationTypeToString(AuditOperation::Type type);

// The type whose name is exactly `text` (case-sensitive, whole text). Throws
// AssertionFailedException "Received unsupported AuditOperation::Type string: " followed by the
// text for any other text, "Unknown" included.
AuditOperation::Type AuditOperationTypeFromString(std::string_view text);

} // namespace Detail
