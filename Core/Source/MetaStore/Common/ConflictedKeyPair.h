#pragma once

#include "Common/BasicTypes/Version.h"
#include "MetaStore/Common/BoxedKeyValue.h"

// One key that both a local transaction and a remote one changed: the version of our
// transaction that wrote it, the key with our value and the key with theirs.
struct ConflictedKeyPair
{
    Version version;
    BoxedKeyValue ours;
    BoxedKeyValue theirs;
};
