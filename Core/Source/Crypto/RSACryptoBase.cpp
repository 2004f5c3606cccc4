#include "Crypto/RSACryptoBase.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/SecureString.h"
#include "Common/Tuple/TupleElement.h"
#include "Crypto/CryptoException.h"

#include <algorithm>
#include <cstring>
#include <vector>

Tuple RSACryptoBase::EncryptToTuple(const RSACryptoBase& crypto, const ConstTuple& plaintext)
{
    const std::string_view bytes(plaintext.GetData(), plaintext.GetSize());
    const int maxBlockSize = crypto.GetMaxBlockSize();
    if (maxBlockSize <= 0 && !bytes.empty())
    {
        // A key too small for its padding carries no payload: every block would be empty.
        THROW_EXCEPTION(CryptoException("The RSA key is too small to encrypt any data"),
                        "maxBlockSize:", maxBlockSize);
    }
    std::vector<std::string> texts;
    for (std::size_t offset = 0; offset < bytes.size();)
    {
        const auto chunk =
            std::min<std::size_t>(bytes.size() - offset, static_cast<std::size_t>(maxBlockSize));
        texts.push_back(crypto.Encrypt(std::string(bytes.substr(offset, chunk))));
        offset += chunk;
    }
    std::vector<TupleElement> elements;
    elements.reserve(texts.size());
    for (const auto& text : texts)
    {
        elements.push_back(TupleElement::FromMemRange(MemRange(text.data(), text.size())));
    }
    return BuildTuple(elements, false);
}

Tuple RSACryptoBase::DecryptFromTuple(const RSACryptoBase& crypto, const ConstTuple& blocks)
{
    SecureString joined;
    const std::uint64_t count = blocks.Count();
    for (std::uint64_t index = 0; index < count; ++index)
    {
        joined += crypto.Decrypt(blocks.Get(index).TextAsString());
    }
    Tuple result;
    MutableBuffer& buffer = result.GetBuffer();
    buffer.SetBufferSize(joined.size());
    if (!joined.empty())
    {
        std::memcpy(buffer.GetData(), joined.data(), joined.size());
    }
    result.SyncView();
    return result;
}
