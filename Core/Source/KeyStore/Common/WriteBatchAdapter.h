#pragma once

#include "KeyStore/Common/TupleWriteBatch.h"
#include "KeyStore/Common/WriteBatch.h"

#include <memory>

// Presents a byte-key WriteBatch as a TupleWriteBatch: tuple keys and values go in and come out
// as their encoded bytes. A key-store batch keeps no range updates, so AddRange and DeleteRange do
// nothing. The tuple store that made the adapter commits the inner batch.
class WriteBatchAdapter final : public TupleWriteBatch
{
public:
    explicit WriteBatchAdapter(std::shared_ptr<WriteBatch> inner);

    void Put(const ConstTuple& key, const ConstTuple& value) override;
    void Delete(const ConstTuple& key) override;
    // Views over the inner entries' bytes (no copy), valid during the call; a delete's value is
    // the empty tuple. Throws std::bad_function_call for an empty visitor.
    void Visit(const Visitor& visitor) const override;
    std::uint64_t GetSize() const override;
    void AddRange(const TupleRange& range) override;
    void DeleteRange(const TupleRange& range) override;

    const std::shared_ptr<WriteBatch>& GetInner() const { return inner; }

private:
    const std::shared_ptr<WriteBatch> inner;
};
