#pragma once

// Turns the parameters of a link or mount request into the daemon's records, and checks that a
// link request is complete before any work starts. Secrets land only in SecureStrings and are
// never logged. Stateless and thread-safe.
//
// Two ways of reading parameters, on purpose: the record fields come from a scan of every
// parameter with exact names (the last occurrence wins); the principal and the password test
// look a name up ignoring case, first occurrence, an empty value counting as absent.

#include "Rest/HttpHandler.h"
#include "Session/Authentication/PrincipalKey.h"
#include "Zelto/Client/LinkParams.h"

#include <optional>

// The mount fields; unknown names are ignored.
MountParamsBase ParseMountParams(const HttpParameters& parameters);

// The whole link record. Throws InvalidArgumentException "Invalid argument" when both cache
// location strategies are asked for, ParseSnapshotId's error for a bad "snapshot", and what
// ParsePrincipalFromToken throws.
LinkToFileSystemParams ParseFileSystemParams(const HttpParameters& parameters);

// The principal a workspace access token logs in as: none without a token; the empty principal
// for a service-account password without user; else the token's "email" claim. Throws
// InvalidArgumentException when "provider" accompanies the token or the claim is missing, and
// Poco's JWT parse error for a malformed token (its signature is not checked here).
std::optional<Auth::PrincipalKey> ParsePrincipalFromToken(const HttpParameters& parameters);

// Throws InvalidArgumentException naming the first thing a link request lacks.
void CheckRequiredLinkParams(const LinkToFileSystemParams& params, bool passwordGiven,
                             const HttpParameters& parameters);
