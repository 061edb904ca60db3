// The answer of a look-up in an account or user store, shared by pradlo's
// SMS accounts and quibdll's MMS users so that every caller reads one kind.
#pragma once

namespace pradlo {

// kFailed: the store could not be read (its server down, its file
// damaged), which says nothing of the name: whoever decides on it answers a
// temporary failure, never "unknown", and counts no failed login.
enum class Lookup { kFound, kNotFound, kFailed };

}  // namespace pradlo
