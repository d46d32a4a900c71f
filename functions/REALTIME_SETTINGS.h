#pragma once
// The realtime function lists: one per board, created at library start-up and
// emptied by an A/D reset. Nothing in the program fills them.
#include <cstdint>
#include <memory>
#include <vector>

class TRealtimeFunction {
 public:
  std::vector<uint32_t> Values;
  void ClearValues() { Values.clear(); }
};

class TRealtimeFunctionList {
 public:
  // The items are not owned: clearing the list leaves them alive.
  std::vector<TRealtimeFunction*> Items;
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }
  void Clear();
};

extern std::unique_ptr<TRealtimeFunctionList> RealtimeFunctionLists[16];

// Back to the start state: no lists.
void ResetRealtimeFunctionLists();
