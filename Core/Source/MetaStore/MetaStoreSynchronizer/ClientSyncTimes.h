#pragma once

#include "Common/BasicTypes/Version.h"

// The client's two sync times: how far the hub's changes have been applied locally, and how far
// this node's own changes have been applied on the hub.
struct ClientSyncTimes
{
    Version hubTimeLocal;
    Version ourTimeRemote;
};
