#pragma once

// The outcome of applying fetched records to the local store.
struct ApplyDataResult
{
    // Applying found local changes that conflict with the fetched records.
    bool conflicts = false;
};
