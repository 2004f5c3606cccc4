#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "FileSystem/Auth/LoginEnvironmentData.h"
#include "FileSystem/Client/Helpers/DirectLinkGenerator.h"
#include "FileSystem/Client/Helpers/FsEntryFinder.h"

#include <memory>

class PathManagerBase;

// Makes the direct-link generator and the entry finder of a file-system actor, both over the same
// link key (the user's, from the crypto configuration), each with a cipher of its own and the
// URL-safe Base64 coders (RFC 4648, '-' and '_', no padding written, padding accepted).
namespace DirectLinkHelper {

// The generator with the workspace id and the account text (the email) of the login.
std::unique_ptr<DirectLinkGenerator> CreateGenerator(const SecureString& key,
                                                     const Auth::LoginEnvironmentData& login,
                                                     PathManagerBase* pathManager);

std::unique_ptr<FsEntryFinder> CreateFsEntryFinder(const SecureString& key,
                                                   const FsEntryFinder::EntryById& entryById,
                                                   const FsEntryFinder::EntryByPath& entryByPath,
                                                   PathManagerBase* pathManager);

} // namespace DirectLinkHelper
