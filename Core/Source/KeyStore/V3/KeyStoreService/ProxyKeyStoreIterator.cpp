#include "KeyStore/V3/KeyStoreService/ProxyKeyStoreIterator.h"

#include "KeyStore/V3/KeyStoreService/StoreRequestV3.pb.h"
#include "Service/ServiceBase/ServiceMessages.h"

#include <utility>

namespace V3 {

ProxyKeyStoreIterator::ProxyKeyStoreIterator(std::unique_ptr<ResponseMessage> response)
    : response(std::move(response))
    , pairs(&this->response->GetContent().GetExtension(key_store_response))
{}

ProxyKeyStoreIterator::~ProxyKeyStoreIterator() = default;

std::int32_t ProxyKeyStoreIterator::Count() const
{
    return pairs->pairs_size();
}

ConstTuple ProxyKeyStoreIterator::GetKey() const
{
    return ConstTuple(pairs->pairs(index).key());
}

ConstTuple ProxyKeyStoreIterator::GetValue() const
{
    return ConstTuple(pairs->pairs(index).value());
}

void ProxyKeyStoreIterator::MoveNext()
{
    if (IsValid())
    {
        ++index;
    }
}

} // namespace V3
