// What a UserRecordScope (quibdll.h) holds on its thread: the MMS users it
// has looked up (routing.cpp) and the provider records as first read in it
// (user_store.cpp). Internal to quibdll; no files of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libs/quibdll/quibdll.h"

namespace quibdll::scoped {

// One MMS user looked up in the scope, as the store answered at the first
// look-up.
struct User {
  std::string number;
  Lookup answer = Lookup::kNotFound;
  MmsUserRecord record;
};

struct State {
  int depth = 0;  // scopes alive on the thread
  std::vector<User> users;
  // VASPUSERS.DAT's records as at the scope's first provider look-up; null
  // before it.
  std::shared_ptr<const std::vector<std::string>> provider_records;
};

// The calling thread's state.
State& Current();

// Any change of the stores by this thread: what the scope holds is asked
// again.
void Forget();

}  // namespace quibdll::scoped
