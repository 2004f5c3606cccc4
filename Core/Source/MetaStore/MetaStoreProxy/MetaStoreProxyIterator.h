#pragma once

#include "MetaStore/Common/Iterators/StageIterator.h"

#include <cstdint>
#include <memory>

class KeyRangeDataMsg;
class ResponseMessage;

// A stage iterator over the key/values of one KeyRangeDataMsg inside a hub answer. The answer is
// shared by every iterator made from it and lives as long as the last of them; keys and values
// are parsed from its bytes on each GetKey and GetValue, nothing is copied out in advance. A new
// iterator stands on the first entry. HasMore tells that the hub narrowed the range (the data
// carries `result_range`); the cursor plays no part in it. GetTag is -1 (none); the bypass mark
// is always false and SetBypassed does nothing. Used by one thread at a time.
class MetaStoreProxyIterator final : public StageBidirectionalIterator
{
public:
    // `data` lies inside `response`.
    MetaStoreProxyIterator(std::shared_ptr<const ResponseMessage> response,
                           const KeyRangeDataMsg* data);

    bool IsValid() const override { return index >= 0 && index < Count(); }
    bool HasMore() const override;
    bool IsBypassed() const override { return false; }

    // REQUIRES: IsValid(). A malformed key or value is the boxed view's error when read.
    ConstBoxedKey GetKey() const override;
    ConstBoxedValue GetValue() const override;

    void MoveFirst() override { index = 0; }
    // An iterator off its entries stays where it is (past the end, or -1 before the first).
    void MoveNext() override;
    // Stands on the last entry; -1 (not valid) when there is none.
    void MoveLast() override { index = Count() - 1; }
    void MovePrev() override;

    std::uint64_t GetCount() const override { return static_cast<std::uint64_t>(Count()); }
    void SetBypassed(bool /*bypassed*/) override {}
    std::int32_t GetTag() const override { return -1; }

private:
    std::int32_t Count() const;

    std::shared_ptr<const ResponseMessage> response;
    const KeyRangeDataMsg* data;
    std::int32_t index = 0;
};
