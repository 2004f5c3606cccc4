/*
 * Writes an entry's state as five text members; the flags become "yes" or "no", not JSON booleans.
 */
#include "FileSystem/Preloader/FsEntryStateJson.h"

#include <string>

namespace {

std::string PinStateText(EntryPinState state)
{
    switch (state)
    {
    case EntryPinState::NotPinned:
        return "NotPinned";
    case EntryPinState::Pinning:
        return "Pinning";
    case EntryPinState::Pinned:
        return "Pinned";
    case EntryPinState::Failed:
        return "Failed";
    }
    // No default label above: a number outside the enum leaves the switch and ends here.
    return "Unknown";
}

std::string RemoteUploadText(FsEntryState::RemoteData data)
{
    switch (data)
    {
    case FsEntryState::RemoteData::No:
        return "no";
    case FsEntryState::RemoteData::Yes:
        return "yes";
    case FsEntryState::RemoteData::Stuck:
        return "stuck";
    }
    return "Unknown";
}

std::string YesNo(bool value)
{
    return value ? "yes" : "no";
}

} // namespace

// Setting a member replaces one of the same name and leaves the object's other members alone, so
// the caller may fill the object before or after.
void WriteFsEntryStateJson(const FsEntryState& state, Poco::JSON::Object& object)
{
    object.set("PinState", PinStateText(state.pinState));
    object.set("IsDirty", YesNo(state.isDirty));
    object.set("RemoteUpload", RemoteUploadText(state.remoteData));
    // The reported name differs from the field: "IsVirtual" carries isRestrictedView.
    object.set("IsVirtual", YesNo(state.isRestrictedView));
    object.set("IsExternalFile", YesNo(state.isExternal));
}
