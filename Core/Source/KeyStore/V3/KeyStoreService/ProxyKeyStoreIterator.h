#pragma once

#include "KeyStore/Common/TupleIterator.h"

#include <cstdint>
#include <memory>

class ResponseMessage;

namespace V3 {

class KeyStoreResponseMsg;

// A TupleIterator over the pairs of one key-store service answer. It owns the whole answer and
// hands out tuples over its bytes, so nothing is copied; a tuple stays valid as long as the
// iterator lives, which may be longer than the proxy that made it. A new iterator stands on the
// first pair; MoveNext at the end stays there. Neither limit nor bypass mark is ever set. Used
// by one thread at a time.
class ProxyKeyStoreIterator final : public TupleIterator
{
public:
    // REQUIRES: `response` carries the key-store answer (KeyStoreProxy::ToKeyStoreResponse
    // checked it).
    explicit ProxyKeyStoreIterator(std::unique_ptr<ResponseMessage> response);
    ~ProxyKeyStoreIterator() override;

    bool IsValid() const override { return index < Count(); }
    bool HasMore() const override { return false; }
    bool IsBypassed() const override { return false; }

    // REQUIRES: IsValid().
    ConstTuple GetKey() const override;
    ConstTuple GetValue() const override;

    void MoveFirst() override { index = 0; }
    void MoveNext() override;

private:
    std::int32_t Count() const;

    std::unique_ptr<ResponseMessage> response;
    const KeyStoreResponseMsg* pairs;
    std::int32_t index = 0;
};

} // namespace V3
