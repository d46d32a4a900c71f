/*
 * Holds one list slot per board and empties lists by clearing each item's values, then dropping
 * the pointers.
 */
#include "functions/REALTIME_SETTINGS.h"

std::unique_ptr<TRealtimeFunctionList> RealtimeFunctionLists[16];

void TRealtimeFunctionList::Clear() {
  for (TRealtimeFunction* item : Items) item->ClearValues();
  Items.clear();
}

void ResetRealtimeFunctionLists() {
  for (auto& list : RealtimeFunctionLists) list.reset();
}
