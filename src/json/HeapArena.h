// Where a script heap's allocations come from first: one piece of memory handed out from the
// front and given back whole when the heap closes, so that starting and closing an engine (a
// thousand and more small allocations) costs a few pointer moves instead of a malloc and a
// free each. Private to the json layer.
//
// Space freed inside the arena is not used again (save that of the piece taken last); once it
// is full, the heap goes on with malloc. So an arena never costs a heap more than its own
// size. The memory of a closed arena is kept for the next one that opens, in this process.
#pragma once

#include <cstddef>

namespace vintrel {

class HeapArena {
public:
    static constexpr std::size_t capacity = 256 * 1024;
    // Every piece it hands out starts and ends on this boundary.
    static constexpr std::size_t alignment = 16;

    HeapArena() = default;
    ~HeapArena() { close(); }
    HeapArena(const HeapArena&) = delete;
    HeapArena& operator=(const HeapArena&) = delete;

    // Takes a piece of memory to hand out; without one, take() always gives nullptr.
    void open();
    // Gives the memory back; everything handed out from it is gone.
    void close();

    [[nodiscard]] bool holds(const void* piece) const {
        return begin_ != nullptr && static_cast<const char*>(piece) >= begin_ &&
               static_cast<const char*>(piece) < end_;
    }
    // `bytes` of fresh space, or nullptr when the rest of the arena is too small.
    [[nodiscard]] void* take(std::size_t bytes);
    // Grows or shrinks the piece in place, which only the last piece taken can do; false
    // otherwise, and then nothing changed.
    [[nodiscard]] bool resize(void* piece, std::size_t old_bytes, std::size_t new_bytes);
    // The piece is no longer used (its space is not taken again).
    void give_back(void* piece, std::size_t bytes);

private:
    char* begin_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    char* last_ = nullptr;  // the piece taken last, the one that can change size in place
};

}  // namespace vintrel
