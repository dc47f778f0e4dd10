// Blocks carry a header in front of them: their capacity, the bytes last asked for and the
// account they count in while handed out, so that a block given back without its size (free),
// or on another thread, is kept or returned whole and counted off where it was counted in.
#include "powerflow/FactorMemory.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VARNOK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNOK_ASAN 1
#endif
#endif
#ifdef VARNOK_ASAN
#include <sanitizer/asan_interface.h>
#endif

// Every thread's FactorMemory has a place in a table of the library's (`ThreadPlace`), and the
// thread finds its place through a thread-specific key. (A thread_local object with a destructor
// would register that destructor with an allocation of the C library's, which ends the process
// when it fails; setting a key reports its failure, and the thread then allocates through the C
// library.) Fiber-local storage on Windows, whose callback runs when a thread ends (a build with
// mingw-w64 keeps to winpthreads' keys, but for a test program of the fiber-local branch, built
// with VARNOK_FIBER_LOCAL_KEYS); POSIX threads elsewhere. What happens when:
//
// - A thread's first allocation takes a free place, or a new one at the end of the table, makes
//   its FactorMemory there and sets the key to the place. A thread that finds no place (the table
//   is full, memory has run out, the key cannot be set) allocates through the C library.
// - Each call of the memory functions holds the place busy (`FactorMemoryInUse`) for its length:
//   two atomic operations on the thread's own place, no lock.
// - A thread ends: the key's destructor (POSIX), or the fiber-local storage's callback, runs on
//   that thread. It frees the thread's FactorMemory, with what it keeps, and frees the place for a
//   later thread, so the table grows only to the most threads that ever held memory at once. It
//   leaves a marker as the key's value, so that an allocation by a later destructor of the same
//   thread goes to the C library. A POSIX destructor that finds the marker does nothing: the
//   marker is not set again, so the rounds of the key destructors end.
//   On Windows the callback also runs when a fiber is deleted, on the deleting fiber: it then
//   frees the deleted fiber's memory and leaves the marker only where the value is the running
//   fiber's own.
// - The library is unloaded (or the process ends): first every place is taken back, and the
//   FactorMemory of each thread that was between calls is freed, whichever thread it belongs to
//   (no thread runs library code during an unload); then the key is deleted, so no destructor or
//   callback runs later. On Windows `FlsFree` runs the callback for the value of every thread
//   that has one, on the freeing thread: each finds its place taken back and does nothing, so
//   nothing is freed twice. A place that is busy, which only a process ending while other threads
//   still run can show, is left to its thread: the thread frees its memory when its call ends,
//   and from then on it allocates through the C library, as every thread does once the key is
//   gone.
//
// The table is static storage, so that a place can be read at any time, by any thread, as long as
// the library is loaded: `kMaxThreads` places of 16 bytes, untouched until used.
#if defined(_WIN32) && (!defined(__MINGW32__) || defined(VARNOK_FIBER_LOCAL_KEYS))
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
namespace {
using ThreadKey = DWORD;
void end_of_thread(void* value);
void NTAPI end_of_fiber(void* value) { end_of_thread(value); }
bool make_key(ThreadKey& key) { return (key = FlsAlloc(end_of_fiber)) != FLS_OUT_OF_INDEXES; }
void delete_key(ThreadKey key) { FlsFree(key); }
void* key_value(ThreadKey key) { return FlsGetValue(key); }
bool set_key_value(ThreadKey key, void* value) { return FlsSetValue(key, value) != 0; }
// The callback runs on the ending fiber, or on the fiber that deletes another: only the running
// fiber's own value is replaced.
void mark_ended(ThreadKey key, void* value, void* marker) {
    if (key_value(key) == value) set_key_value(key, marker);
}
}  // namespace
#elif __has_include(<pthread.h>)
#include <pthread.h>
namespace {
using ThreadKey = pthread_key_t;
void end_of_thread(void* value);
bool make_key(ThreadKey& key) { return pthread_key_create(&key, end_of_thread) == 0; }
void delete_key(ThreadKey key) { pthread_key_delete(key); }
void* key_value(ThreadKey key) { return pthread_getspecific(key); }
bool set_key_value(ThreadKey key, void* value) { return pthread_setspecific(key, value) == 0; }
// The destructor runs on the ending thread, whose value the C library has already cleared.
void mark_ended(ThreadKey key, void* /*value*/, void* marker) { set_key_value(key, marker); }
}  // namespace
#else
#error "no thread-specific storage known on this platform"
#endif

namespace varnok {

struct FactorAccount {
    std::atomic<std::size_t> live_bytes{0};
    // The FactorMemory itself and every block counted in it: the last of them to go frees it.
    std::atomic<std::size_t> holders{1};
};

namespace {

struct Header {
    std::size_t capacity;  // bytes the block can hold
    std::size_t used;      // bytes last asked for; the rest is slack
    FactorAccount* owner;  // where the block counts while handed out; null: nowhere
};

// One maximal alignment or more, so that the block behind it is aligned as malloc's are.
constexpr std::size_t kHeader =
    (sizeof(Header) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
    alignof(std::max_align_t);

// The smallest step of the capacities of kept blocks: a page of memory.
constexpr std::size_t kPage = 4096;

unsigned char* base_of(const void* block) {
    return const_cast<unsigned char*>(static_cast<const unsigned char*>(block)) - kHeader;
}

// Under AddressSanitizer: bytes that nobody may touch (a kept block, a header, the slack past a
// request) and bytes open to the caller. A block is opened whole before the C library takes
// it back.
void close_bytes(const void* begin, std::size_t bytes) {
#ifdef VARNOK_ASAN
    ASAN_POISON_MEMORY_REGION(begin, bytes);
#else
    (void)begin;
    (void)bytes;
#endif
}

void open_bytes(const void* begin, std::size_t bytes) {
#ifdef VARNOK_ASAN
    ASAN_UNPOISON_MEMORY_REGION(begin, bytes);
#else
    (void)begin;
    (void)bytes;
#endif
}

Header header_of(const void* block) {
    Header h;
    open_bytes(base_of(block), kHeader);
    std::memcpy(&h, base_of(block), sizeof h);
    close_bytes(base_of(block), kHeader);
    return h;
}

void set_header(void* block, const Header& h) {
    open_bytes(base_of(block), kHeader);
    std::memcpy(base_of(block), &h, sizeof h);
    close_bytes(base_of(block), kHeader);
}

// Gives `block` to its caller for `used` bytes, counted in `owner`: only those bytes open.
void hand_out(void* block, std::size_t capacity, std::size_t used, FactorAccount* owner) {
    set_header(block, Header{capacity, used, owner});
    close_bytes(block, capacity);
    open_bytes(block, used);
}

void drop_holder(FactorAccount* account) {
    if (account->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        account->~FactorAccount();
        std::free(account);
    }
}

// A block given back: off the live bytes of the account it was counted in, whichever thread's
// that is.
void count_out(FactorAccount* owner, std::size_t capacity) {
    if (!owner) return;
    owner->live_bytes.fetch_sub(capacity, std::memory_order_relaxed);
    drop_holder(owner);
}

std::size_t bit_floor(std::size_t x) {
    std::size_t p = 1;
    while (x / 2 >= p) p *= 2;
    return p;
}

}  // namespace

std::size_t factor_block_capacity(std::size_t bytes) {
    if (bytes < FactorMemory::kKeepFrom) return bytes == 0 ? 1 : bytes;
    const std::size_t step = std::max(kPage, bit_floor(bytes) / 16);
    if (bytes > std::numeric_limits<std::size_t>::max() - step) return bytes;
    return (bytes + step - 1) / step * step;
}

void* FactorMemory::allocate_from_system(std::size_t capacity) {
    if (capacity > std::numeric_limits<std::size_t>::max() - kHeader) return nullptr;
    auto* base = static_cast<unsigned char*>(std::malloc(kHeader + capacity));
    if (!base) return nullptr;
    close_bytes(base, kHeader + capacity);
    set_header(base + kHeader, Header{capacity, 0, nullptr});
    return base + kHeader;
}

void FactorMemory::release_to_system(void* block) {
    open_bytes(base_of(block), kHeader + header_of(block).capacity);
    std::free(base_of(block));
}

FactorMemory::~FactorMemory() {
    while (count_ > 0) drop_oldest();
    if (account_) drop_holder(account_);
}

std::size_t FactorMemory::live_bytes() const {
    return account_ ? account_->live_bytes.load(std::memory_order_relaxed) : 0;
}

FactorAccount* FactorMemory::count_in(std::size_t capacity) {
    if (!account_) {
        void* storage = std::malloc(sizeof(FactorAccount));
        if (!storage) return nullptr;
        account_ = new (storage) FactorAccount;
    }
    account_->holders.fetch_add(1, std::memory_order_relaxed);
    const std::size_t live =
        account_->live_bytes.fetch_add(capacity, std::memory_order_relaxed) + capacity;
    peak_bytes_ = std::max(peak_bytes_, live);
    return account_;
}

void* FactorMemory::allocate(std::size_t bytes) {
    const std::size_t capacity = factor_block_capacity(bytes);
    if (capacity < kKeepFrom) {
        void* block = allocate_from_system(capacity);
        if (block) hand_out(block, capacity, bytes, nullptr);
        return block;
    }
    void* block = take_kept(bytes);
    if (!block) {
        block = allocate_from_system(capacity);
        if (!block) return nullptr;
        ++system_blocks_;
    }
    const std::size_t held = header_of(block).capacity;
    hand_out(block, held, bytes, count_in(held));
    return block;
}

void* FactorMemory::allocate_zeroed(std::size_t bytes) {
    void* block = allocate(bytes);
    if (block) std::memset(block, 0, bytes);
    return block;
}

void* FactorMemory::resize(void* block, std::size_t new_bytes) {
    if (!block) return allocate(new_bytes);
    const Header h = header_of(block);
    if (new_bytes <= h.capacity) {
        hand_out(block, h.capacity, new_bytes, h.owner);
        return block;
    }
    void* grown = allocate(new_bytes);
    if (!grown) return nullptr;
    std::memcpy(grown, block, h.used);
    release(block);
    return grown;
}

void FactorMemory::release(void* block) {
    if (!block) return;
    const Header h = header_of(block);
    if (h.capacity < kKeepFrom) {
        release_to_system(block);
        return;
    }
    count_out(h.owner, h.capacity);
    if (h.capacity > peak_bytes_) {
        release_to_system(block);
        return;
    }
    keep(block, h.capacity);
}

FactorMemory::Kept FactorMemory::remove_kept(std::size_t i) {
    const Kept removed = kept_[i];
    for (std::size_t j = i + 1; j < count_; ++j) kept_[j - 1] = kept_[j];
    --count_;
    kept_bytes_ -= removed.capacity;
    return removed;
}

void* FactorMemory::take_kept(std::size_t bytes) {
    std::size_t best = count_;
    for (std::size_t i = 0; i < count_; ++i) {
        const std::size_t c = kept_[i].capacity;
        if (c < bytes || c / 2 > bytes) continue;
        // among equals the one given back last, whose pages are the warmest
        if (best == count_ || c <= kept_[best].capacity) best = i;
    }
    if (best == count_) return nullptr;
    return remove_kept(best).block;
}

void FactorMemory::keep(void* block, std::size_t capacity) {
    // The blocks of an analysis and those of the factorisations after it are not in use at the
    // same time, and the next solve needs both: twice the peak holds them, not those of many.
    while (count_ > 0 && (count_ == kMaxKept || kept_bytes_ + capacity > 2 * peak_bytes_))
        drop_oldest();
    close_bytes(base_of(block), kHeader + capacity);
    kept_[count_++] = Kept{block, capacity};
    kept_bytes_ += capacity;
}

void FactorMemory::drop_oldest() { release_to_system(remove_kept(0).block); }

// The places of the threads' memories, and the key that leads a thread to its own.
namespace {

enum PlaceState : int {
    kFree,      // no thread's
    kIdle,      // a thread's, between calls
    kBusy,      // a thread's, in a call (or being set up, or freed at the thread's end)
    kTakenBack  // taken back by the unload; never used again
};

}  // namespace

struct ThreadPlace {
    std::atomic<int> state{kFree};
    FactorMemory* memory = nullptr;  // written by whoever made the place busy, or took it back
};

namespace {

ThreadPlace places[FactorMemory::kMaxThreads];
std::atomic<std::size_t> places_used{0};  // the first places_used have been taken at least once

// The key's value once the thread's FactorMemory is gone: a block that a later destructor of
// the thread allocates or frees goes to the C library.
char ended_marker;
void* const kEnded = &ended_marker;

// The key, made at the first use and deleted when the library is unloaded or the process ends.
// Trivially destructible, so it can be read after that, by any thread.
struct KeyState {
    ThreadKey key{};
    std::atomic<bool> usable{false};
    KeyState() { usable.store(make_key(key), std::memory_order_relaxed); }
    bool ready() const { return usable.load(std::memory_order_acquire); }
};

void free_memory(FactorMemory* memory) {
    memory->~FactorMemory();
    std::free(memory);
}

bool hold(ThreadPlace& place, int from) {
    return place.state.compare_exchange_strong(from, kBusy, std::memory_order_acquire);
}

// Every place taken back, the memory of each thread between calls freed; a busy place is left
// to its thread (`let_go`).
void take_back_every_place() {
    const std::size_t used = places_used.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < used; ++i) {
        ThreadPlace& place = places[i];
        if (place.state.exchange(kTakenBack, std::memory_order_acq_rel) == kIdle) {
            free_memory(place.memory);
            place.memory = nullptr;
        }
    }
}

struct KeyDeleter {
    KeyState& state;
    ~KeyDeleter() {
        if (!state.ready()) return;
        state.usable.store(false, std::memory_order_release);
        take_back_every_place();
        delete_key(state.key);
    }
};

KeyState& key_state() {
    static KeyState state;
    static KeyDeleter deleter{state};
    return state;
}

// A free place made busy, a new one at the end of the table if none is free; null when the
// table is full.
ThreadPlace* hold_free_place() {
    for (;;) {
        std::size_t used = places_used.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < used; ++i)
            if (hold(places[i], kFree)) return &places[i];
        if (used == FactorMemory::kMaxThreads) return nullptr;
        // one more place, then look again: another thread may take it first
        places_used.compare_exchange_weak(used, used + 1, std::memory_order_acq_rel);
    }
}

// The thread's first place, busy, with its FactorMemory made without operator new (which would
// throw); null when there is none to be had.
ThreadPlace* hold_new_place(const KeyState& key) {
    void* storage = std::malloc(sizeof(FactorMemory));
    if (!storage) return nullptr;
    ThreadPlace* place = hold_free_place();
    if (!place) {
        std::free(storage);
        return nullptr;
    }
    place->memory = new (storage) FactorMemory;
    if (!set_key_value(key.key, place)) {
        free_memory(place->memory);
        place->memory = nullptr;
        place->state.store(kFree, std::memory_order_release);
        return nullptr;
    }
    return place;
}

// The calling thread's place, made busy; null while the thread ends, once the library is
// unloading, and when it has none and can get none.
ThreadPlace* hold_own_place() {
    const KeyState& key = key_state();
    if (!key.ready()) return nullptr;
    void* value = key_value(key.key);
    if (value == kEnded) return nullptr;
    if (!value) return hold_new_place(key);
    auto* place = static_cast<ThreadPlace*>(value);
    return hold(*place, kIdle) ? place : nullptr;
}

// The end of a call: the place is idle again, unless the unload took it back meanwhile; the
// thread then frees its memory itself. False in that case.
bool let_go(ThreadPlace& place) {
    int busy = kBusy;
    if (place.state.compare_exchange_strong(busy, kIdle, std::memory_order_release)) return true;
    free_memory(place.memory);
    place.memory = nullptr;
    return false;
}

}  // namespace

FactorMemory* FactorMemory::of_this_thread() {
    ThreadPlace* place = hold_own_place();
    if (!place) return nullptr;
    FactorMemory* memory = place->memory;
    return let_go(*place) ? memory : nullptr;
}

std::size_t FactorMemory::threads_with_memory() {
    std::size_t n = 0;
    const std::size_t used = places_used.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < used; ++i) {
        const int state = places[i].state.load(std::memory_order_relaxed);
        n += state == kIdle || state == kBusy;
    }
    return n;
}

std::size_t FactorMemory::thread_places() { return places_used.load(std::memory_order_acquire); }

FactorMemoryInUse::FactorMemoryInUse() : place_(hold_own_place()) {
    if (place_) memory_ = place_->memory;
}

FactorMemoryInUse::~FactorMemoryInUse() {
    if (place_) let_go(*place_);
}

}  // namespace varnok

namespace {

// The key's destructor, or the fiber-local storage's callback: the thread's FactorMemory goes,
// with what it keeps, and its place is free for another thread. Nothing when the unload has
// taken the place back, or for the marker.
void end_of_thread(void* value) {
    using namespace varnok;
    if (value == kEnded) return;
    auto& place = *static_cast<ThreadPlace*>(value);
    if (!hold(place, kIdle)) return;
    mark_ended(key_state().key, value, kEnded);
    free_memory(place.memory);
    place.memory = nullptr;
    place.state.store(kFree, std::memory_order_release);
}

}  // namespace
