#include "Support/Hub/SeedCommand.h"

#include "Support/Crypto/ReusedRsaKeys.h"
#include "Support/Peers/PeerProcess.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace HubTest {

namespace {

constexpr const char* SeedUsage =
    "usage: zeltorane-test-hub seed --out DIR --version 6|10 --store-type ram|s3|azure\n"
    "                               --web-service-fixture FILE [--bucket NAME] "
    "[--road direct|tls]\n"
    "                               [--endpoint [http://|https://]HOST[:PORT] --prefix PREFIX\n"
    "                                --access-key ID --secret-key KEY]   (s3 and azure)\n"
    "                               [--cache-size-mib MIB]   (10)\n"
    "                               [--rsa-keys PEM --seed-ordinal N]\n";

// The pairs one seed takes from the kept ones: the hub's own, and a version 6 client's root.
constexpr std::size_t SeedKeptPairs = 2;

// The kept pairs of the seed numbered `ordinal` (of its test process) in `file`, a file of PEM
// private keys: fewer, or none, where the file ends.
std::vector<std::string> KeptPairs(const std::string& file, std::size_t ordinal)
{
    const std::vector<std::string> pairs = ReadKeptPairs(file);
    const std::size_t first = std::min(pairs.size(), ordinal * SeedKeptPairs);
    const std::size_t last = std::min(pairs.size(), first + SeedKeptPairs);
    return {pairs.begin() + static_cast<std::ptrdiff_t>(first),
            pairs.begin() + static_cast<std::ptrdiff_t>(last)};
}

// Takes "--rsa-keys PEM --seed-ordinal N" out of `arguments`: the file of kept pairs and the
// seed's number, when given.
std::optional<std::pair<std::string, std::size_t>>
TakeKeptPairArguments(std::vector<std::string>& arguments)
{
    std::map<std::string, std::string> values;
    for (auto at = arguments.begin(); at != arguments.end();)
    {
        if (*at != "--rsa-keys" && *at != "--seed-ordinal")
        {
            ++at;
            continue;
        }
        if (at + 1 == arguments.end() || at[1].empty())
        {
            throw std::invalid_argument(*at + " needs a value");
        }
        if (!values.emplace(*at, at[1]).second)
        {
            throw std::invalid_argument(*at + " given twice");
        }
        at = arguments.erase(at, at + 2);
    }
    if (values.empty())
    {
        return std::nullopt;
    }
    if (values.size() != 2)
    {
        throw std::invalid_argument("--rsa-keys and --seed-ordinal go together");
    }
    const std::string& ordinal = values["--seed-ordinal"];
    if (ordinal.find_first_not_of("0123456789") != std::string::npos || ordinal.size() > 6)
    {
        throw std::invalid_argument("--seed-ordinal needs a number from 0, not " + ordinal);
    }
    return std::pair(values["--rsa-keys"], std::stoul(ordinal));
}

} // namespace

SeedFilespaceParams ParseSeedArguments(const std::vector<std::string>& arguments)
{
    std::map<std::string, std::string> values;
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const std::string& name = arguments[i];
        if (name != "--out" && name != "--version" && name != "--store-type" &&
            name != "--web-service-fixture" && name != "--bucket" && name != "--road" &&
            name != "--endpoint" && name != "--prefix" && name != "--access-key" &&
            name != "--secret-key" && name != "--cache-size-mib")
        {
            throw std::invalid_argument("unknown argument " + name);
        }
        if (i + 1 >= arguments.size() || arguments[i + 1].empty())
        {
            throw std::invalid_argument(name + " needs a value");
        }
        if (!values.emplace(name, arguments[++i]).second)
        {
            throw std::invalid_argument(name + " given twice");
        }
    }
    for (const char* required : {"--out", "--version", "--store-type", "--web-service-fixture"})
    {
        if (values.count(required) == 0)
        {
            throw std::invalid_argument(std::string("missing ") + required);
        }
    }
    SeedFilespaceParams params;
    params.folder = values["--out"];
    params.fixtureFile = values["--web-service-fixture"];
    const std::string& version = values["--version"];
    if (version != "6" && version != "10")
    {
        throw std::invalid_argument("--version needs 6 or 10, not " + version);
    }
    params.version = version == "6" ? FilespaceVersion::V6 : FilespaceVersion::V10;
    params.storeType = values["--store-type"];
    if (params.storeType != "ram" && params.storeType != "s3" && params.storeType != "azure")
    {
        throw std::invalid_argument("--store-type needs ram, s3 or azure, not " + params.storeType);
    }
    if (values.count("--bucket") != 0)
    {
        params.bucketName = values["--bucket"];
    }
    // What the seed needs of these by store type, SeedFilespace checks.
    params.endpoint = values["--endpoint"];
    params.objectPrefix = values["--prefix"];
    params.accessKeyId = values["--access-key"];
    params.secretKey = values["--secret-key"];
    if (values.count("--cache-size-mib") != 0)
    {
        const std::string& size = values["--cache-size-mib"];
        if (size.find_first_not_of("0123456789") != std::string::npos || size.size() > 9 ||
            std::stoul(size) == 0)
        {
            throw std::invalid_argument("--cache-size-mib needs a number of MiB, not " + size);
        }
        params.cacheSizeMiB = static_cast<std::uint32_t>(std::stoul(size));
    }
    if (values.count("--road") != 0)
    {
        const std::string& road = values["--road"];
        if (road != "direct" && road != "tls")
        {
            throw std::invalid_argument("--road needs direct or tls, not " + road);
        }
        params.road = road == "tls" ? SeedRoad::Tls : SeedRoad::Direct;
    }
    return params;
}

int RunSeedCommand(const std::vector<std::string>& arguments, std::ostream& out,
                   std::ostream& errors)
{
    SeedFilespaceParams params;
    std::optional<std::pair<std::string, std::size_t>> kept;
    try
    {
        std::vector<std::string> rest = arguments;
        kept = TakeKeptPairArguments(rest);
        params = ParseSeedArguments(rest);
    }
    catch (const std::invalid_argument& error)
    {
        errors << "zeltorane-test-hub seed: " << error.what() << "\n" << SeedUsage;
        return 2;
    }
    try
    {
        // Generating the seed's pairs was most of its CPU; given kept ones, it takes those first.
        // Its process is its own: nothing else here takes them.
        std::optional<ReusedRsaKeys> reusedKeys;
        if (kept)
        {
            ReusedRsaKeys::Keep(KeptPairs(kept->first, kept->second));
            reusedKeys.emplace();
        }
        const SeedFolder seed = SeedFilespace(params);
        out << "SEED " << seed.folder.string() << std::endl;
        return 0;
    }
    catch (const std::invalid_argument& error)
    {
        errors << "zeltorane-test-hub seed: " << error.what() << "\n" << SeedUsage;
        return 2;
    }
    catch (const std::exception& error)
    {
        errors << "zeltorane-test-hub seed: " << error.what() << std::endl;
        return 1;
    }
}

} // namespace HubTest
