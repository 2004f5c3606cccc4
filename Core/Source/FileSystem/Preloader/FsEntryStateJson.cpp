#include "FileSystem/Preloader/FsEntryStateJson.h"

#include <string>

namespace {

std::string YesNo(bool value)
{
    return value ? "yes" : "no";
}

} // namespace

void WriteFsEntryStateJson(const FsEntryState& state, Poco::JSON::Object& object)
{
    object.set("PinState", EntryPinStateToString(state.pinState));
    object.set("IsDirty", YesNo(state.isDirty));
    object.set("RemoteUpload",
               RemoteUploadStateToString(static_cast<std::uint8_t>(state.remoteData)));
    object.set("IsVirtual", YesNo(state.isRestrictedView));
    object.set("IsExternalFile", YesNo(state.isExternal));
}
