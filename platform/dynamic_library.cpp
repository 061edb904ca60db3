// Run-time binding of the product libraries: lib<name>.so from the program's
// own directory first, then through the dynamic loader's path.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include "platform/process.h"

namespace plat {

void* LoadProductLibrary(const std::string& name) {
  // A name is a bare library name, never a path.
  if (name.empty() || name.find('/') != std::string::npos) return nullptr;
  std::string file = "lib" + name + ".so";
  std::string dir = ExecutableDirectory();
  if (!dir.empty()) {
    void* library = dlopen((dir + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) return library;
  }
  return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(void* library, const char* symbol) {
  if (library == nullptr || symbol == nullptr) return nullptr;
  return dlsym(library, symbol);
}

void FreeProductLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

}  // namespace plat
