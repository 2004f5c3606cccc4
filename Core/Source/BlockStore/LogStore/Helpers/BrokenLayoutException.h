#pragma once

#include "Common/BasicTypes/Exceptions.h"

// A file's layout is damaged: a descriptor on the path to a block has no pointers (or could not be
// read), or a healed object fails its checks. Thrown wrapped, with the operation id ("opId=") and
// the place as extra arguments.
ZT_DECLARE_EXCEPTION(BrokenLayoutException, InternalErrorException);
