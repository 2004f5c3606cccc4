/*
 * Prepares the names, operation ids and handle tuples that label and pair a facade call's entry
 * and exit events.
 */
#include "FileSystem/Client/FacadeOpTrace.h"

FacadeOpTrace::Names::Names(std::string_view profilerName)
{
    // Only the first qualifier is cut: "A::B::C" gives "B::C", and a name without "::" stays
    // whole.
    const std::size_t qualifier = profilerName.find("::");
    entry = std::string(qualifier == std::string_view::npos ? profilerName
                                                            : profilerName.substr(qualifier + 2));
    exit = entry + " exited";
}

std::uint64_t FacadeOpTrace::NextOperationId()
{
    static std::atomic<std::uint64_t> counter{0};
    // fetch_add returns the old value, hence the plus one; relaxed order suffices for uniqueness.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

Tuple FacadeOpTrace::ToTraced(const FileContext& context)
{
    return MakeTuple(context.fileId, static_cast<std::uint32_t>(context.snapshotId));
}

Tuple FacadeOpTrace::ToTraced(const FileHandle& handle)
{
    return MakeTuple(handle.fileId, static_cast<std::uint32_t>(handle.snapshotId),
                     handle.handleNumber);
}
