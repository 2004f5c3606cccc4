#pragma once

#include "Actors/FutureMessage.h"

#include <memory>

// The list of futures an await of one future hands its host when the task parks. The host gives
// the list back once the task has resumed and parked again or finished, and the next await on
// the same thread takes it, instead of allocating a list and its buffer for every await. One
// spare is kept per thread; lists are owned objects, so one may come back on another thread.

// A list holding only `future`: the thread's spare when there is one, else a new list.
std::unique_ptr<FutureList> MakeFutureListOf(const std::shared_ptr<FutureMessage>& future);

// Empties the list (releasing its futures here, as destroying it would) and keeps it as the
// thread's spare unless the thread has one; null is ignored.
void RecycleFutureList(std::unique_ptr<FutureList> list);
