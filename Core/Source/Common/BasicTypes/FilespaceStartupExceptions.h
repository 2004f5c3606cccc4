#pragma once

// The errors that end a filespace's start in a way the caller must tell apart (the daemon turns
// each into its own link error code). Thrown through THROW_EXCEPTION like every error.

#include "Common/BasicTypes/Exceptions.h"

#include <stdexcept>

// A start-up error of the filespace client that the user can remedy.
ZT_DECLARE_EXCEPTION(FilespaceStartupException, std::runtime_error);
// The cache location is missing or not writable.
ZT_DECLARE_EXCEPTION(CacheLocationUnreachableException, FilespaceStartupException);
// The cache directory had to exist already and does not.
ZT_DECLARE_EXCEPTION(CacheDirMissingException, FilespaceStartupException);
// The node could not report its epoch; its stored identity is not usable.
ZT_DECLARE_EXCEPTION(ReportEpochException, std::runtime_error);
// The user has no share of the filespace.
ZT_DECLARE_EXCEPTION(NoFilespacePermissionsException, std::runtime_error);
