#pragma once

// The actor "Preloader" of a filespace below version 4. Such filespaces keep no client metadata
// cache to pin, so their pins fetch blocks only and their unpins release blocks only; and they
// have no remote cache to pre-hydrate for. Everything else is PreloadManager's; the preloaders it
// builds walk with the version-3 entry iterator, which the filespace version chooses.

#include "FileSystem/Preloader/PreloadManager.h"

#include <memory>

class PreloadManagerV3 : public PreloadManager
{
public:
    using PreloadManager::PreloadManager;

protected:
    // A simulation as PreloadManager builds it; a PinPreloader (blocks with the pin flag, no
    // metadata ranges); an UnpinPreloader that passes over the pinned roots the file system lists
    // now. Throws AssertionFailedException "Invalid preloader type." for a pre-hydration and any
    // other type, and what the file-system calls throw.
    std::unique_ptr<Preloader> CreatePreloader(const Preloader::Params& params) const override;
};
