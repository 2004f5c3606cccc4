#pragma once

#include "FileSystem/Auth/ShareAccess.h"
#include "FileSystem/Client/FileSystemClientParams.h"

#include <memory>

class Actor;
struct FileSystemContext;
struct FileSystemParams;
struct TelemetryActorParams;

// The "FileSystem" actor of a linked filespace, chosen by the context's snapshot mode, then its
// access mode: SnapshotModeFileSystemActor for snapshot modes 1 and 2 (whatever the access mode;
// it alone keeps the file-store builder), otherwise FileSystemActor for read-write and
// FileSystemReadOnlyActor for read-only and forced read-only, each with an empty setting list.
// Any other access mode throws AssertionFailedException "DefaultFileSystemActorBuilder shouldn't
// hit this code". Any snapshot mode above 2 is a live mount. The file-store builder is never
// called here. Stateless; the inputs are only read.
std::unique_ptr<Actor> DefaultFileSystemActorBuilder(const FileSystemContext& context,
                                                     const FileStoreBuilder& fileStoreBuilder,
                                                     const FileSystemParams& params,
                                                     const ShareAccessList& shares);

// A TelemetryActor over the parameters; keeps nothing.
std::unique_ptr<Actor> DefaultTelemetryActorBuilder(const TelemetryActorParams& params);
