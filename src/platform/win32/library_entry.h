// Stands in for a shared library's entry routine (DllMain): the library's
// constructor calls it with DLL_PROCESS_ATTACH when the library is loaded and
// its destructor with DLL_PROCESS_DETACH when it is unloaded. Use once per
// library, at namespace scope:  PLAT_LIBRARY_ENTRY(DllMain)
// Thread attach and detach are never reported.
#pragma once

#include <cstdint>
#include <type_traits>

namespace plat {

using HINSTANCE = void*;  // the loaded library's handle
constexpr uint32_t DLL_PROCESS_DETACH = 0;
constexpr uint32_t DLL_PROCESS_ATTACH = 1;
constexpr uint32_t DLL_THREAD_ATTACH = 2;
constexpr uint32_t DLL_THREAD_DETACH = 3;

using LibraryEntry = int (*)(HINSTANCE instance, uint32_t reason, void* reserved);

}  // namespace plat

extern "C" void* __dso_handle;  // the shared object this code is linked into

#define PLAT_LIBRARY_ENTRY(entry)                                                        \
  namespace {                                                                            \
  __attribute__((constructor)) void PlatLibraryAttach() {                                \
    static_assert(std::is_same_v<decltype(&entry), ::plat::LibraryEntry>,                \
                  "the entry routine must be int(HINSTANCE, uint32_t, void*)");          \
    entry(&__dso_handle, ::plat::DLL_PROCESS_ATTACH, nullptr);                           \
  }                                                                                      \
  __attribute__((destructor)) void PlatLibraryDetach() {                                 \
    entry(&__dso_handle, ::plat::DLL_PROCESS_DETACH, nullptr);                           \
  }                                                                                      \
  }
