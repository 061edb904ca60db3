// Per-thread alternate signal stacks, so a stack overflow in any thread still
// reaches the fault reporter. Used by StartThread; not for other layers.
#pragma once

namespace plat {

// Gives the calling thread an alternate signal stack (once; no-op on failure).
void EnterThreadFaultStack();
// Removes and frees it; call before the thread ends.
void LeaveThreadFaultStack();
// True once InstallFaultHandler has run.
bool FaultHandlerInstalled();

}  // namespace plat
