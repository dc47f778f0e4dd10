// A host that loads and unloads the library itself. The library stays in the process once
// loaded: threads that end while the host unloads it, or after, end without a fault; a thread
// that lives on across the unloads keeps its memory for the next load, so the heap stays flat;
// and nothing of the library is destroyed when the process ends, while other threads may still
// be using it.
//
// The library is loaded by its file name from the folder of this program (Windows) or by its
// path (elsewhere); the program does not link it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "address_sanitizer.h"
#include "api/varnok_api.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#if defined(VARNOK_TEST_ASAN) || defined(VARNOK_TEST_TSAN)
// the sanitizer's allocator owns the heap (declared here: gcc ships no header of it)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes(void);
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

// The C++ runtime registers with __cxa_atexit the destructor of every object of static storage
// duration that has one, to run at exit; the third argument tells the shared object that the
// object belongs to. This program's own definition sees every registration of the process (the
// library binds to the program's symbol first) and passes it on to the C library's.
#if defined(__GLIBC__) && !defined(VARNOK_TEST_ASAN) && !defined(VARNOK_TEST_TSAN)
#define VARNOK_SEES_EXIT_REGISTRATIONS 1

namespace {

struct Registration {
    void (*destructor)(void*);
    void* dso;
};
Registration registrations[4096];
std::atomic<std::size_t> registered{0};

}  // namespace

extern "C" int __cxa_atexit(void (*destructor)(void*), void* object, void* dso) {
    using Register = int (*)(void (*)(void*), void*, void*);
    static const auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_atexit"));
    const std::size_t i = registered.fetch_add(1);
    if (i < std::size(registrations)) registrations[i] = {destructor, dso};
    return next(destructor, object, dso);
}

#endif

namespace {

// The library loaded, its exports found; unloaded with the object.
struct LoadedLibrary {
#ifdef _WIN32
    HMODULE module = LoadLibraryA("varnok_api.dll");
    void* find(const char* name) const {
        return module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
    }
    ~LoadedLibrary() {
        if (module) FreeLibrary(module);
    }
    static bool still_loaded() { return GetModuleHandleA("varnok_api.dll") != nullptr; }
#else
    void* module = dlopen(VARNOK_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    void* find(const char* name) const { return module ? dlsym(module, name) : nullptr; }
    ~LoadedLibrary() {
        if (module) dlclose(module);
    }
    static bool still_loaded() {
        void* again = dlopen(VARNOK_LIBRARY_FILE, RTLD_NOW | RTLD_NOLOAD);
        if (again) dlclose(again);
        return again != nullptr;
    }
#endif
    LoadedLibrary() = default;
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
};

// The exports that the tests call.
struct Api {
    decltype(&varnok_create) create;
    decltype(&varnok_destroy) destroy;
    decltype(&varnok_load_file) load;
    decltype(&varnok_solve) solve;
    decltype(&varnok_write_diagram) write_diagram;

    explicit Api(const LoadedLibrary& library)
        : create(reinterpret_cast<decltype(create)>(library.find("varnok_create"))),
          destroy(reinterpret_cast<decltype(destroy)>(library.find("varnok_destroy"))),
          load(reinterpret_cast<decltype(load)>(library.find("varnok_load_file"))),
          solve(reinterpret_cast<decltype(solve)>(library.find("varnok_solve"))),
          write_diagram(
              reinterpret_cast<decltype(write_diagram)>(library.find("varnok_write_diagram"))) {}
    bool found() const { return create && destroy && load && solve && write_diagram; }

    // A handle made, `network` loaded and solved, the handle destroyed.
    void load_and_solve(const std::string& network) const {
        VarnokContext* ctx = create();
        EXPECT_EQ(load(ctx, network.c_str()), VARNOK_OK);
        EXPECT_EQ(solve(ctx), VARNOK_OK);
        destroy(ctx);
    }
};

std::string case_file(const char* name) { return std::string(VARNOK_CASES_DIR) + "/" + name; }

int rounds(int otherwise) {
    const char* text = std::getenv("VARNOK_UNLOAD_ROUNDS");
    return text ? std::atoi(text) : otherwise;
}

TEST(Unload, TheLibraryStaysLoadedOnceLoaded) {
    void* first = nullptr;
    {
        LoadedLibrary library;
        ASSERT_NE(library.module, nullptr);
        first = library.find("varnok_create");
    }
    EXPECT_TRUE(LoadedLibrary::still_loaded());
    LoadedLibrary again;
    EXPECT_EQ(again.find("varnok_create"), first);  // the same library, where it was
}

// Threads that each solve, say so and end, and a host that unloads the library as soon as all
// have said so: the threads end while the library is unloaded, or after. (They are joined only
// after the unload, which lets the test end cleanly; for the library they are as detached
// ones, whose end a host cannot wait for.) A thread that ends runs the library's code that
// frees what it kept, which must still be there.
TEST(Unload, ThreadsThatEndWhileTheHostUnloadsEndWithoutAFault) {
    const std::string network = case_file("case300.txt");
    const int n = rounds(60);
    for (int round = 0; round < n; ++round) {
        SCOPED_TRACE(round);
        const std::size_t threads = 1 + static_cast<std::size_t>(round % 6);
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t done = 0;
        std::vector<std::thread> workers;
        {
            LoadedLibrary library;
            ASSERT_NE(library.module, nullptr);
            const Api api(library);
            ASSERT_TRUE(api.found());
            for (std::size_t i = 0; i < threads; ++i)
                workers.emplace_back([&, api] {
                    api.load_and_solve(network);
                    const std::lock_guard<std::mutex> lock(mutex);
                    ++done;
                    changed.notify_all();
                });
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return done == threads; });
        }  // unloaded here, while the threads end
        for (std::thread& t : workers) t.join();
    }
}

// Bytes of the heap in use, and by how much they may grow over the rounds when nothing is lost
// (a round that lost what the thread keeps after a solve of case2383wp would lose about 1.8 MB).
// On Windows the process's private bytes stand for it: they also hold the system's own heaps and
// the pages of the C library's, so they are looser. -1 where there is no way to tell.
#if defined(VARNOK_TEST_ASAN) || defined(VARNOK_TEST_TSAN)
long long heap_in_use() { return static_cast<long long>(__sanitizer_get_current_allocated_bytes()); }
constexpr long long kSlack = 256 * 1024;
#elif defined(__GLIBC__)
long long heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
}
constexpr long long kSlack = 256 * 1024;
#elif defined(_WIN32)
// The committed pages of the process's own, the heaps' among them (the process's private bytes,
// added up region by region: wine reports none in its counters).
long long heap_in_use() {
    long long bytes = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize)
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            bytes += static_cast<long long>(region.RegionSize);
    return bytes;
}
constexpr long long kSlack = 1024 * 1024;
#else
long long heap_in_use() { return -1; }
constexpr long long kSlack = 0;
#endif

// A thread that runs what it is given, one task at a time, and lives until the object goes.
class Worker {
public:
    Worker() : thread_([this] { serve(); }) {}
    ~Worker() {
        run({});
        thread_.join();
    }
    // Runs `task` on the thread and waits for it; an empty task ends the thread.
    void run(std::function<void()> task) {
        std::unique_lock<std::mutex> lock(mutex_);
        task_ = std::move(task);
        pending_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !pending_; });
    }

private:
    void serve() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return pending_; });
            const bool last = !task_;
            if (task_) task_();
            pending_ = false;
            changed_.notify_all();
            if (last) return;
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> task_;
    bool pending_ = false;
    std::thread thread_;
};

// The library loaded, case2383wp solved on the worker, the library unloaded, again and again.
TEST(Unload, LoadSolveOnALivingThreadUnloadLeavesTheHeapFlat) {
    Worker worker;
    const std::string network = case_file("case2383wp.txt");
    const int n = rounds(100);
    // the first rounds settle what the C libraries keep of their own
    const int settled = n < 10 ? n : 5;
    long long before = 0;
    for (int round = 0; round < n; ++round) {
        SCOPED_TRACE(round);
        LoadedLibrary library;
        ASSERT_NE(library.module, nullptr);
        const Api api(library);
        ASSERT_TRUE(api.found());
        worker.run([&] { api.load_and_solve(network); });
        if (round + 1 == settled) before = heap_in_use();
    }
    const long long after = heap_in_use();
    if (after < 0) GTEST_SKIP() << "no measure of the heap in use on this system";
    EXPECT_LT(after - before, kSlack) << "in " << n - settled << " rounds";
}

// The library holds no object with a destructor of static storage duration (but the stream
// initialiser that <iostream> brings, which is the C++ runtime's), so that nothing is destroyed
// at exit while a thread may still read it: after a load, a solve and a diagram, none of the
// registered destructors belongs to the library.
TEST(Unload, NothingOfTheLibraryIsDestroyedAtExit) {
#ifndef VARNOK_SEES_EXIT_REGISTRATIONS
    GTEST_SKIP() << "needs the C library's __cxa_atexit to be interposed: glibc, no sanitizer";
#else
    LoadedLibrary library;
    ASSERT_NE(library.module, nullptr);
    const Api api(library);
    ASSERT_TRUE(api.found());
    VarnokContext* ctx = api.create();
    ASSERT_EQ(api.load(ctx, case_file("case14.txt").c_str()), VARNOK_OK);
    ASSERT_EQ(api.solve(ctx), VARNOK_OK);
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const std::string template_path = (folder / "varnok_unload_template.svg").string();
    const std::string diagram_path = (folder / "varnok_unload_diagram.svg").string();
    std::ofstream(template_path) << "<text>%V</text>\n";
    EXPECT_EQ(api.write_diagram(ctx, template_path.c_str(), diagram_path.c_str()), VARNOK_OK);
    api.destroy(ctx);
    std::remove(template_path.c_str());
    std::remove(diagram_path.c_str());

    Dl_info where;
    ASSERT_NE(dladdr(library.find("varnok_create"), &where), 0);
    const void* library_base = where.dli_fbase;
    const std::size_t n = std::min(registered.load(), std::size(registrations));
    ASSERT_GT(n, 0u) << "no registration seen";
    int of_the_library = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Dl_info owner, destructor;
        if (!dladdr(registrations[i].dso, &owner) || owner.dli_fbase != library_base) continue;
        const auto address = reinterpret_cast<void*>(registrations[i].destructor);
        const bool named = dladdr(address, &destructor) && destructor.dli_sname;
        if (named && std::string(destructor.dli_sname) == "_ZNSt8ios_base4InitD1Ev") continue;
        ++of_the_library;
        ADD_FAILURE() << "the library registers a destructor for exit: "
                      << (named ? destructor.dli_sname : "a local function") << " at " << address;
    }
    EXPECT_EQ(of_the_library, 0);
#endif
}

}  // namespace
