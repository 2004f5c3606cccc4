#pragma once

// The stand-in hub's "seed" command, which makes a seed folder (SeedFilespace.h) for later tests:
//
//     zeltorane-test-hub seed --out DIR --version 6|10 --store-type ram|s3|azure
//                             --web-service-fixture FILE [--bucket NAME] [--road direct|tls]
//                             [--endpoint URL --prefix PREFIX --access-key ID --secret-key KEY]
//                             [--cache-size-mib MIB] [--rsa-keys PEM --seed-ordinal N]
//
// With --rsa-keys the seed takes its RSA pairs from that file of PEM private keys (throw-away
// pairs of the tests') rather than generating them: the N-th seed of a test process (from 0) a
// few pairs of its own, past them new ones (TestHubProcess::KeptPairArguments).
// (the endpoint and the credentials for s3 and azure only, and required there; the cache size,
// SeedFilespaceParams::cacheSizeMiB, for version 10 only). A version 6 seed
// runs the web-service stand-in and the filespace client as the end-to-end tests do, and finds
// the stand-in's script through ZT_TESTS_ROOT (the repository's Core/Tests), as they do.
//
// It prints "SEED <folder>" once the seed is whole and ends with status 0; a bad argument ends it
// with status 2 and the usage on standard error, a failure while seeding with status 1 and the
// reason. Neither leaves anything in DIR's place, nor touches a DIR that exists.

#include "Support/Hub/SeedFilespace.h"

#include <ostream>
#include <string>
#include <vector>

namespace HubTest {

// The seed's parameters from the arguments after "seed". Throws std::invalid_argument naming the
// argument for an unknown, repeated, missing or bad one.
SeedFilespaceParams ParseSeedArguments(const std::vector<std::string>& arguments);

// Runs the command; returns the exit status.
int RunSeedCommand(const std::vector<std::string>& arguments, std::ostream& out,
                   std::ostream& errors);

} // namespace HubTest
