#include "Actors/ExternalQuery.h"

void OnBlockingWait()
{}
