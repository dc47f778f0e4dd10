// A host that loads the library, solves on a thread of its own that lives on, and unloads the
// library, again and again: each unload frees the memory that the thread kept of its solve,
// which no thread end can free once the library is gone, so the heap stays flat.
//
// The library is loaded by its file name from the folder of this program (Windows) or by its
// path (elsewhere); the program does not link it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "address_sanitizer.h"
#include "api/varnok_api.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <psapi.h>
#else
#include <dlfcn.h>
#endif
#if defined(VARNOK_TEST_ASAN) || defined(VARNOK_TEST_TSAN)
// the sanitizer's allocator owns the heap (declared here: gcc ships no header of it)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes(void);
#elif defined(__GLIBC__)
#include <malloc.h>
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

// Bytes of the heap in use, and by how much they may grow over the rounds when nothing is lost
// (a round that lost what the thread keeps after a solve of case2383wp would lose about 1.8 MB).
// On Windows the process's private bytes stand for it: they also hold the pages of the library
// mapped anew in each round, and of wine's own heaps, so they are looser. -1 where there is no
// way to tell.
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
long long heap_in_use() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(),
                                 reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                 sizeof counters))
        return -1;
    return static_cast<long long>(counters.PrivateUsage);
}
constexpr long long kSlack = 16 * 1024 * 1024;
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

int rounds() {
    const char* text = std::getenv("VARNOK_UNLOAD_ROUNDS");
    return text ? std::atoi(text) : 100;
}

// One round: the library loaded, case2383wp solved on the worker, the library unloaded.
void load_solve_unload(Worker& worker) {
    {
        LoadedLibrary library;
        ASSERT_NE(library.module, nullptr);
        const auto create = reinterpret_cast<decltype(&varnok_create)>(library.find("varnok_create"));
        const auto destroy = reinterpret_cast<decltype(&varnok_destroy)>(library.find("varnok_destroy"));
        const auto load = reinterpret_cast<decltype(&varnok_load_file)>(library.find("varnok_load_file"));
        const auto solve = reinterpret_cast<decltype(&varnok_solve)>(library.find("varnok_solve"));
        ASSERT_TRUE(create && destroy && load && solve);
        const std::string network = std::string(VARNOK_CASES_DIR) + "/case2383wp.txt";
        worker.run([&] {
            VarnokContext* ctx = create();
            EXPECT_EQ(load(ctx, network.c_str()), VARNOK_OK);
            EXPECT_EQ(solve(ctx), VARNOK_OK);
            destroy(ctx);
        });
    }
    ASSERT_FALSE(LoadedLibrary::still_loaded());
}

TEST(Unload, LoadSolveOnALivingThreadUnloadLeavesTheHeapFlat) {
    Worker worker;
    const int n = rounds();
    // the first rounds settle what the C libraries keep of their own
    const int settled = n < 10 ? n : 5;
    long long before = 0;
    for (int round = 0; round < n; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(load_solve_unload(worker));
        if (round + 1 == settled) before = heap_in_use();
    }
    const long long after = heap_in_use();
    if (after < 0) GTEST_SKIP() << "no measure of the heap in use on this system";
    EXPECT_LT(after - before, kSlack) << "in " << n - settled << " rounds";
}

}  // namespace
