/*
 * Counts the living scopes in a thread-local record that the static queries consult, so a scope on
 * one thread leaves the reads of another unaffected.
 */
#include "FileSystem/Client/BoundedFacadeReads.h"

#include <optional>

namespace {

struct ThreadScopes
{
    unsigned scopes = 0;
    unsigned oneForAllScopes = 0;
    // Fixed by the first read inside the outermost OneForAll scope, dropped with that scope.
    std::optional<std::chrono::steady_clock::time_point> sharedDeadline;
};

thread_local ThreadScopes threadScopes;

} // namespace

BoundedFacadeReads::BoundedFacadeReads(Deadline deadline)
    : oneForAll(deadline == Deadline::OneForAll)
{
    ++threadScopes.scopes;
    if (oneForAll)
    {
        ++threadScopes.oneForAllScopes;
    }
}

BoundedFacadeReads::~BoundedFacadeReads()
{
    --threadScopes.scopes;
    // The short-circuit keeps an EachRead scope from lowering the OneForAll count.
    if (oneForAll && --threadScopes.oneForAllScopes == 0)
    {
        threadScopes.sharedDeadline.reset();
    }
}

bool BoundedFacadeReads::Active()
{
    return threadScopes.scopes != 0;
}

std::chrono::steady_clock::time_point
BoundedFacadeReads::ReadDeadline(std::chrono::milliseconds limit)
{
    const auto now = std::chrono::steady_clock::now();
    if (threadScopes.oneForAllScopes == 0)
    {
        return now + limit;
    }
    if (!threadScopes.sharedDeadline)
    {
        // With a limit of 10 s, a first read at second 0 fixes second 10; a read at second 4 also
        // gets 10, not 14, whatever limit it passes.
        threadScopes.sharedDeadline = now + limit;
    }
    return *threadScopes.sharedDeadline;
}
