#pragma once

#include "Common/BasicTypes/Exceptions.h"

// A held layout given back to the log store can no longer be held: the file's stored layout was
// deleted, or committed by this node, since the layout was reported. Holding it would undo those
// changes; its blocks are lost to the file unless that commit took them in.
ZT_DECLARE_EXCEPTION(HeldLayoutOutdatedException, InvalidStateException);
