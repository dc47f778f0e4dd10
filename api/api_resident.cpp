// The library stays in the process once loaded: an unload (dlclose, FreeLibrary) drops the
// host's reference but never unmaps it. A thread that has solved ends with a destructor of the
// library's own, which frees the memory it kept (powerflow/FactorMemory.cpp), and no host can
// know when every such thread has ended: a detached thread, or one of a pool that leaves on its
// own, may end at any time. A later load finds the same library, with its state.
//
// On ELF systems the linker marks the library so (-z nodelete, CMakeLists.txt); elsewhere it
// takes a reference of its own that nothing gives back, as it is loaded.
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// Pinned at its attach: no FreeLibrary unloads it. (`instance` is the address at which the DLL
// is mapped, an address inside it.)
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(instance), &self);
    }
    return TRUE;
}

#elif defined(__APPLE__)
#include <dlfcn.h>

namespace {

// Opened again as it is loaded, without loading anything, marked never to be removed.
__attribute__((constructor)) void stay_loaded() {
    Dl_info self;
    if (dladdr(reinterpret_cast<void*>(&stay_loaded), &self) && self.dli_fname)
        dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

#endif
