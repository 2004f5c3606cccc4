#pragma once

// Thrown (inside ExceptionWrapper) when the name of the audit directory is taken at the
// filespace root by a directory with another id, so the audit trail cannot be switched on or
// written: "Directory .zelto_audit has invalid id.".

#include "Common/BasicTypes/Exceptions.h"

#include <stdexcept>

ZT_DECLARE_EXCEPTION_WITH_MESSAGE(InvalidAuditDirId, std::runtime_error,
                                  "Directory .zelto_audit has invalid id.");
