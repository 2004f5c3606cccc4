#pragma once

#include "Common/BasicTypes/Exceptions.h"

// A held layout given back to the log store no longer builds on the file's stored layout: the
// file was truncated, deleted or written by another node since the layout was reported. Holding
// it again would undo those changes; its blocks are lost to the file.
ZT_DECLARE_EXCEPTION(HeldLayoutOutdatedException, InvalidStateException);
