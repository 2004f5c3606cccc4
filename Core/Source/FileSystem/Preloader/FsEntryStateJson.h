#pragma once

// The JSON members of an entry's state record as the file-entry REST route reports them.

#include "Common/FileSystem/FsEntryState.h"

#include <Poco/JSON/Object.h>

// Sets "PinState", "IsDirty", "RemoteUpload", "IsVirtual" and "IsExternalFile" on the object.
// A pin or upload state the record should not hold is "Unknown", never an error: the record may
// come from a newer peer.
void WriteFsEntryStateJson(const FsEntryState& state, Poco::JSON::Object& object);
