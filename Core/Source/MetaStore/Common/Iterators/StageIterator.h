#pragma once

#include "KeyStore/Common/IteratorBase.h"
#include "MetaStore/Common/ConstBoxedKey.h"
#include "MetaStore/Common/ConstBoxedValue.h"

#include <cstdint>

// What every stage iterator adds to the plain iterator interfaces: a tag reported to its users
// (-1 when it carries none) and the bypass mark that IsBypassed returns.
class StageIteratorCommon
{
public:
    virtual ~StageIteratorCommon() = default;

    virtual std::int32_t GetTag() const = 0;
    virtual void SetBypassed(bool bypassed) = 0;
};

// The iterators through which stages hand boxed entries to each other. Key and value views stay
// valid until the iterator moves or is destroyed.
class StageIterator : public virtual IteratorBase<ConstBoxedKey, ConstBoxedValue>,
                      public virtual StageIteratorCommon
{};

class StageReverseIterator : public virtual ReverseIteratorBase<ConstBoxedKey, ConstBoxedValue>,
                             public virtual StageIteratorCommon
{};

class StageBidirectionalIterator
    : public StageIterator,
      public StageReverseIterator,
      public virtual BidirectionalIteratorBase<ConstBoxedKey, ConstBoxedValue>
{
public:
    // The number of entries the iterator holds.
    virtual std::uint64_t GetCount() const = 0;
};
