#include "Session/NegotiateProvider.h"

std::unique_ptr<NegotiateProvider> CreateNegotiateProvider()
{
    return nullptr;
}
