#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "KeyStore/Common/KeyStoreOperation.h"
#include "KeyStore/Common/TupleRange.h"

#include <cstdint>
#include <functional>

// Puts and deletes of tuple keys collected for one commit to the tuple key store that made the
// batch, plus statements about whole key ranges for stores that keep them. Used by one thread at
// a time.
class TupleWriteBatch
{
public:
    using Visitor =
        std::function<void(KeyStoreOperation, const ConstTuple& key, const ConstTuple& value)>;

    virtual ~TupleWriteBatch() = default;

    // Records a put; key and value are copied.
    virtual void Put(const ConstTuple& key, const ConstTuple& value) = 0;

    // Records a delete; the key is copied.
    virtual void Delete(const ConstTuple& key) = 0;

    // Calls the visitor once per recorded entry in key order; a delete's value is empty. Batches
    // that cannot list their entries throw NotImplementedException.
    virtual void Visit(const Visitor& visitor) const = 0;

    // The number of recorded entries.
    virtual std::uint64_t GetSize() const = 0;

    // Declares the range held in full (AddRange) or dropped (DeleteRange). Batches that keep no
    // range updates ignore both.
    virtual void AddRange(const TupleRange& range) = 0;
    virtual void DeleteRange(const TupleRange& range) = 0;

    // Makes the commit refuse the whole batch, writing none of it, with KeyPresentException when
    // the key is in the store as the store applies the batch: a write of the key by anyone since
    // the caller last looked is caught. False when the batch's store cannot check it: nothing is
    // recorded, and the caller must look the key up itself.
    virtual bool RequireAbsent(const ConstTuple& key)
    {
        static_cast<void>(key);
        return false;
    }
};
