#include "HeapArena.h"

#include <atomic>
#include <cstdlib>

// Under AddressSanitizer the arena keeps its checks alive: memory not handed out is poisoned,
// and every piece is followed by a poisoned gap, so an overrun is still reported.
#if defined(__SANITIZE_ADDRESS__)
#define VINTREL_ARENA_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VINTREL_ARENA_CHECKED 1
#endif
#endif

#if defined(VINTREL_ARENA_CHECKED)
#include <sanitizer/asan_interface.h>
#define VINTREL_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define VINTREL_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define VINTREL_POISON(address, size) ((void)(address), (void)(size))
#define VINTREL_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace vintrel {

#if defined(VINTREL_ARENA_CHECKED)
constexpr std::size_t guard_bytes = HeapArena::alignment;
#else
constexpr std::size_t guard_bytes = 0;
#endif

namespace {

// The memory of the arena closed last, waiting for the next one that opens.
std::atomic<char*> spare_memory{nullptr};

std::size_t rounded(std::size_t bytes) {
    return (bytes + HeapArena::alignment - 1) / HeapArena::alignment * HeapArena::alignment;
}

}  // namespace

void HeapArena::open() {
    close();
    char* memory = spare_memory.exchange(nullptr);
    if (memory == nullptr) {
        // malloc's alignment covers `alignment`.
        memory = static_cast<char*>(std::malloc(capacity));
    }
    if (memory == nullptr) {
        return;
    }
    begin_ = memory;
    next_ = memory;
    end_ = memory + capacity;
    last_ = nullptr;
    VINTREL_POISON(begin_, capacity);
}

void HeapArena::close() {
    if (begin_ == nullptr) {
        return;
    }
    VINTREL_UNPOISON(begin_, capacity);
    std::free(spare_memory.exchange(begin_));
    begin_ = next_ = end_ = last_ = nullptr;
}

void* HeapArena::take(std::size_t bytes) {
    const std::size_t footprint = rounded(bytes) + guard_bytes;
    if (begin_ == nullptr || bytes > capacity ||
        footprint > static_cast<std::size_t>(end_ - next_)) {
        return nullptr;
    }
    char* piece = next_;
    next_ += footprint;
    last_ = piece;
    VINTREL_UNPOISON(piece, bytes);
    return piece;
}

bool HeapArena::resize(void* piece, std::size_t old_bytes, std::size_t new_bytes) {
    if (piece != last_ || last_ == nullptr || new_bytes > capacity) {
        return false;
    }
    const std::size_t footprint = rounded(new_bytes) + guard_bytes;
    if (footprint > static_cast<std::size_t>(end_ - last_)) {
        return false;
    }
    VINTREL_POISON(last_, rounded(old_bytes) + guard_bytes);
    next_ = last_ + footprint;
    VINTREL_UNPOISON(last_, new_bytes);
    return true;
}

void HeapArena::give_back(void* piece, std::size_t bytes) {
    VINTREL_POISON(piece, rounded(bytes));
    if (piece == last_) {
        // The space at the end is free again for the next piece.
        next_ = last_;
        last_ = nullptr;
    }
}

}  // namespace vintrel
