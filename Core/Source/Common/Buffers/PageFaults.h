#pragma once

#include <cstddef>

// Maps the whole pages inside [begin, begin + size) in one call instead of taking a page fault
// for each 4 KiB on first touch, which costs several times a copy into them. Only a hint: a
// kernel without MADV_POPULATE_WRITE refuses it, and the pages then fault in as before. The
// bytes are left as they were; the partial pages at either end are not touched. Thread-safe.
void FaultInPages(char* begin, std::size_t size);
