#pragma once

// Publishes the audit directory's key to every client of the filespace: run on a list of global
// settings before it is stored.

#include "Actors/ActorRef.h"
#include "ConfigManager/Setting.h"

// The list unchanged when it does not switch the audit trail on ("Audit.FsEvents" true).
// Otherwise makes sure the audit directory exists (AuditDirCreator) and returns the list with
// "FileSystem.AuditDirCryptoKey" appended: the directory's key followed by its second key, as
// the file-system actor gives them (a setting of that name already there stays, the new one
// follows it). Throws InvalidAuditDirId when the name is taken, and the file-system actor's
// exceptions; nothing is returned to store then. Suspends the calling fiber, or blocks a thread
// outside the actor system.
Config::SettingList AddAuditDirCryptoKeySetting(const ActorRef& fileSystem,
                                                const Config::SettingList& settings);
