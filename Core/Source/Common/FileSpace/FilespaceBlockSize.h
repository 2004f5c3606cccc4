#pragma once

#include <cstdint>

// The block size of the running filespace in bytes, published process-wide when the filespace
// starts and 0 before that and after it stopped. The block buffer pool sizes its buffers by it;
// the object-store scheduler's throttlers take it (plus the aux area) as their burst. Thread-safe.
namespace FilespaceBlockSize {

std::uint64_t Get();
void Set(std::uint64_t size);

} // namespace FilespaceBlockSize
