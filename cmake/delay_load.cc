// The resolver behind a program's delay-loaded imports (cmake/delay_load.cmake): the first
// call of an imported function loads its library, finds the function and patches the slot
// the stub jumps through, so later calls go straight to the library.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

// One imported function, as the generated stubs lay it out.
struct DelayImport {
  const char* library;  // soname
  const char* symbol;
  const char* version;  // empty: the default one
  void** slot;          // what the stub jumps through
  void** handle;        // the library's handle, shared by its imports
};

}  // namespace

// Called by the stubs' common thunk with the import; returns the function to jump to. A
// library or function that cannot be found ends the program, as a failed delay load does.
extern "C" __attribute__((visibility("hidden"))) void* KxDelayLoadResolve(DelayImport* import) {
  void* library = __atomic_load_n(import->handle, __ATOMIC_ACQUIRE);
  if (!library) {
    // A second dlopen of a loaded library only counts a reference; the library stays loaded
    // for the life of the process either way.
    library = ::dlopen(import->library, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      std::fprintf(stderr, "delay load: %s\n", ::dlerror());
      std::abort();
    }
    __atomic_store_n(import->handle, library, __ATOMIC_RELEASE);
  }
  void* target = *import->version ? ::dlvsym(library, import->symbol, import->version)
                                  : ::dlsym(library, import->symbol);
  if (!target) {
    std::fprintf(stderr, "delay load: no %s in %s\n", import->symbol, import->library);
    std::abort();
  }
  __atomic_store_n(import->slot, target, __ATOMIC_RELEASE);
  return target;
}
