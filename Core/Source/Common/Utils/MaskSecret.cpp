#include "Common/Utils/MaskSecret.h"

namespace {

// Below this length even a few visible characters would give away too much of the secret.
constexpr std::size_t ShortestPartlyShownSecret = 32;
constexpr std::size_t CharactersShownAtEachEnd = 2;

} // namespace

std::string MaskSecret(std::string_view secret)
{
    const std::size_t shown =
        secret.size() < ShortestPartlyShownSecret ? 0 : CharactersShownAtEachEnd;
    std::string masked(secret);
    for (std::size_t i = shown; i + shown < masked.size(); ++i)
    {
        masked[i] = '*';
    }
    return masked;
}
