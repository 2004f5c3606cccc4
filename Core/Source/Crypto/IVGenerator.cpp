#include "Crypto/IVGenerator.h"

#include "Crypto/CryptoRandom.h"

std::string IVGenerator::Generate() const
{
    std::string iv(IvSize, '\0');
    FillCryptoRandom(iv.data(), iv.size());
    return iv;
}
