#pragma once

#include "Common/BasicTypes/Exceptions.h"

// A held layout given back to the log store can no longer be held: the file's stored layout was
// deleted since the layout was reported. Its blocks are lost to the file.
ZT_DECLARE_EXCEPTION(HeldLayoutOutdatedException, InvalidStateException);
