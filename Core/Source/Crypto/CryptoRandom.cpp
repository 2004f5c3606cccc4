#include "Crypto/CryptoRandom.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/SecureRandom.h"
#include "Crypto/CryptoException.h"

void FillCryptoRandom(void* data, std::size_t size)
{
    try
    {
        FillRandomBytes(data, size);
    }
    catch (const InternalErrorException& error)
    {
        // The random source's own message already reads "RAND_bytes failed: <error>"; the
        // crypto layer reports every failure as a CryptoException.
        const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
        THROW_EXCEPTION(CryptoException(wrapper != nullptr ? wrapper->GetWhat() : error.what()));
    }
}
