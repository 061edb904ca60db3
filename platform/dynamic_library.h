// Run-time binding of the product libraries (dlopen / dlsym).
#pragma once

#include <string>

namespace plat {

// Loads lib<name>.so, looking first in the program's own directory, then in
// the dynamic loader's path. Null when absent.
void* LoadProductLibrary(const std::string& name);
void* FindSymbol(void* library, const char* symbol);
void FreeProductLibrary(void* library);

}  // namespace plat
