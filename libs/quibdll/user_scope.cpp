// The per-thread state of UserRecordScope; see user_scope.h.
#include "libs/quibdll/user_scope.h"

namespace quibdll::scoped {

State& Current() {
  thread_local State state;
  return state;
}

void Forget() {
  State& state = Current();
  state.users.clear();
  state.provider_records = nullptr;
}

}  // namespace quibdll::scoped
