#pragma once

// Marks the calling thread, while the object lives, as one whose reads of an entry through the
// facade (`GetEntry`, `GetEntryPath`) wait at most the facade's answer limit for the actor.
// The local REST routes hold one around a request, so that a file system that stops answering
// fails the request with the time-out error instead of holding the request thread for good;
// the Python layer makes the same reads without one and keeps waiting as long as the actor takes.
//
//     const BoundedFacadeReads bounded;
//     const FsEntry entry = fileSystem->GetEntry(entryPath, GetFlags::ResolvedOnly);
//
// Scopes nest; the mark goes with the outermost. REQUIRES: made and destroyed on one thread.
class BoundedFacadeReads
{
public:
    BoundedFacadeReads();
    ~BoundedFacadeReads();
    BoundedFacadeReads(const BoundedFacadeReads&) = delete;
    BoundedFacadeReads& operator=(const BoundedFacadeReads&) = delete;

    // Whether a scope lives on the calling thread.
    static bool Active();
};
