#pragma once

// Marks the calling thread, while the object lives, as one whose reads of an entry through the
// facade (`GetEntry`, `GetEntryById`, `GetEntryPath`, `GetEntryWithParentIdHint`,
// `GetDirectLink`) wait at most the facade's answer limit for the actor. The local REST routes
// hold one around a request, so that a file system that stops answering fails the request with
// the time-out error instead of holding the request thread for good; the Python layer makes the
// same reads without one and keeps waiting as long as the actor takes.
//
//     const BoundedFacadeReads bounded;
//     const FsEntry entry = fileSystem->GetEntry(entryPath, GetFlags::ResolvedOnly);
//
// By default each read gets the whole limit. A scope made with Deadline::OneForAll gives all the
// facade's reads inside it one deadline, the first read's start plus the limit: a request that
// reads once per listed item then waits at most one limit in all, however many items it lists.
//
// Scopes nest; the mark goes with the outermost, and the outermost OneForAll scope's deadline
// holds for every read inside it. REQUIRES: made and destroyed on one thread.

#include <chrono>

class BoundedFacadeReads
{
public:
    enum class Deadline
    {
        EachRead,
        OneForAll,
    };

    explicit BoundedFacadeReads(Deadline deadline = Deadline::EachRead);
    ~BoundedFacadeReads();
    BoundedFacadeReads(const BoundedFacadeReads&) = delete;
    BoundedFacadeReads& operator=(const BoundedFacadeReads&) = delete;

    // Whether a scope lives on the calling thread.
    static bool Active();

    // The time by which a read that begins now and may wait `limit` must have its answer: now
    // plus `limit`, or, inside a OneForAll scope, the deadline its first read fixed (which may
    // have passed).
    static std::chrono::steady_clock::time_point ReadDeadline(std::chrono::milliseconds limit);

private:
    const bool oneForAll;
};
