// The threads' memories as a build with Microsoft's compiler keeps them, on fiber-local storage
// (the library built with mingw-w64 keeps them on winpthreads' keys): a thread that ends frees its
// memory; a fiber deleted by another frees the deleted one's, and the running fiber keeps its
// own. The process ends with a thread that still holds memory.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "powerflow/FactorMemory.h"

namespace varnok {
namespace {

void solve_sized() {
    FactorMemory* own = FactorMemory::of_this_thread();
    ASSERT_NE(own, nullptr);
    own->release(own->allocate(1 << 20));
    EXPECT_EQ(own->kept_blocks(), 1u);
}

TEST(FiberLocalKeys, AThreadThatEndsFreesItsMemory) {
    solve_sized();
    for (int i = 0; i < 5; ++i) std::thread(solve_sized).join();
    EXPECT_EQ(FactorMemory::threads_with_memory(), 1u);
}

void WINAPI on_fiber(void* main_fiber) {
    solve_sized();
    SwitchToFiber(main_fiber);
}

TEST(FiberLocalKeys, ADeletedFiberFreesItsOwnOnly) {
    solve_sized();
    FactorMemory* mine = FactorMemory::of_this_thread();
    void* main_fiber = ConvertThreadToFiber(nullptr);
    ASSERT_NE(main_fiber, nullptr);
    void* fiber = CreateFiber(0, on_fiber, main_fiber);
    ASSERT_NE(fiber, nullptr);
    SwitchToFiber(fiber);
    EXPECT_EQ(FactorMemory::threads_with_memory(), 2u);
    DeleteFiber(fiber);
    EXPECT_EQ(FactorMemory::threads_with_memory(), 1u);
    EXPECT_EQ(FactorMemory::of_this_thread(), mine);
    ConvertFiberToThread();
}

TEST(FiberLocalKeys, TheProcessEndsWithAThreadThatHoldsMemory) {
    std::thread([] {
        solve_sized();
        Sleep(INFINITE);
    }).detach();
    while (FactorMemory::threads_with_memory() == 0) Sleep(1);
}

}  // namespace
}  // namespace varnok
