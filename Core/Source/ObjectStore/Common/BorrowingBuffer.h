#pragma once

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"

#include <memory>
#include <utility>

// A GetObject target that may also take a loan of the stored bytes in place of their copy. A
// store whose objects never change in place (the in-memory store) may lend them: it records the
// bytes and their owner here, leaves the buffer's own memory untouched and returns the lent
// range. A store that copies writes into the buffer as into any other. Whoever reads the result
// therefore takes the returned range (or the loan), never the buffer's memory, and must not
// write to the loan: its bytes are the store's.
// Not thread-safe: one read at a time fills it, its caller reads it once the read has answered.
class BorrowingBuffer final : public BasicMutableBuffer
{
public:
    // The target writes, when the store copies, go to `memory`, which must outlive the read.
    explicit BorrowingBuffer(const BasicMutableBuffer& memory)
        : BasicMutableBuffer(memory.GetMemRange())
    {}

    // Records `bytes`, which `owner` keeps alive and unchanged while it lives, as the read's
    // result; replaces an earlier loan (a retried read). REQUIRES: `owner` is not null.
    void Lend(std::shared_ptr<const void> owner, const MemRange& bytes)
    {
        lender = std::move(owner);
        loan = bytes;
    }

    // Whether a store lent its bytes.
    bool HasLoan() const { return lender != nullptr; }
    // The lent bytes; empty when there is no loan.
    const MemRange& GetLoan() const { return loan; }
    // Hands the loan's owner over and forgets the loan.
    std::shared_ptr<const void> TakeLender()
    {
        loan = MemRange();
        return std::move(lender);
    }

private:
    std::shared_ptr<const void> lender;
    MemRange loan;
};
