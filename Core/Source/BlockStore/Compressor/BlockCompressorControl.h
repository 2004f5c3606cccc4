#pragma once

#include "BlockStore/Compressor/CompressionInfo.h"
#include "BlockStore/Compressor/CompressorPerformance.h"

namespace BlockStore {

// The compression stage's own control interface.
class BlockCompressorControl
{
public:
    virtual ~BlockCompressorControl() = default;

    virtual CompressionInfo GetCompressionInfo() = 0;
    virtual CompressorPerformance GetPerformance() = 0;
};

} // namespace BlockStore
