#pragma once

// The preloader behind a simulation: walks its subtree like the others but issues no IO, adding
// for every file what a real preload would fetch (its size, its block count, one file) to its
// counters. Its walk starts from a list of entries the manager chose instead of the root alone.

#include "FileSystem/Preloader/Preloader.h"

#include <vector>

class SimPreloader : public Preloader
{
public:
    SimPreloader(const Params& params, std::vector<FsEntry> entries);

    PreloadType GetType() const override { return PreloadType::Simulation; }
    // The walk starts from the entries, the last one first.
    void Start() override;

    // The blocks that cover `size`. Throws FileTooBigException "File size limit exceeded." when
    // the count does not fit in 32 bits.
    std::uint32_t CalculateBlocks(std::uint64_t size) const;

protected:
    void DoIssueIo() override;
    void ClearRetries() override {}
    bool HasPendingWork() const override;
    bool ShouldSkip(const FsEntry&) const override { return false; }
    bool IsCurrentEntryIssued() const override;

private:
    std::vector<FsEntry> entries;
};
