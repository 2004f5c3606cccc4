/*
 * Zeroes memory one byte at a time; the volatile access keeps the stores from being optimised
 * away.
 */
#include "Common/Utils/WipeMemory.h"

void WipeMemory(void* pointer, std::size_t length)
{
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(pointer);
    for (std::size_t i = 0; i < length; ++i)
    {
        bytes[i] = 0;
    }
}
