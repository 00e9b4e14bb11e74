#pragma once
// The memory of a loaded animation's runs and indices: a file of a few thousand runs
// would otherwise make two heap allocations per run and free them all again when the
// next file is loaded. An Arena hands out memory from a few growing blocks and gives
// it all back at once when it goes; ArenaVector is a std::vector that takes its memory
// from one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

// Under AddressSanitizer the arena marks what it has not handed out as poisoned, so
// that reading past a run's indices is reported as it would be for a heap allocation.
#if defined(__SANITIZE_ADDRESS__)
#define ZAVIV_ARENA_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZAVIV_ARENA_POISONS 1
#endif
#endif
#ifdef ZAVIV_ARENA_POISONS
#include <sanitizer/asan_interface.h>
#endif

namespace zaviv {

class Arena {
public:
    // The first block holds first_block bytes; each later one is at least twice the last.
    explicit Arena(size_t first_block) : next_block_(first_block < kMinBlock ? kMinBlock : first_block) {}
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        for (const Block& block : blocks_) unpoison(block.bytes.get(), block.size);
    }

    // align is a power of two no larger than alignof(std::max_align_t).
    void* allocate(size_t bytes, size_t align) {
        if (bytes > kMaxBlock) throw std::bad_alloc();
        align = std::max(align, kGuardAlign);
        const size_t need = bytes + kGuardBytes;
        size_t pad = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
        if (pad > left_ || need > left_ - pad) {
            grow(need);
            pad = 0;  // a block starts aligned for any fundamental type
        }
        std::byte* p = next_ + pad;
        next_ = p + need;
        left_ -= pad + need;
        unpoison(p, bytes);
        return p;
    }

    // A piece that its container let go of. Its memory comes back only with the whole
    // arena; until then it is poisoned, so that a use after it is reported under ASan.
    void retire(void* p, size_t bytes) { poison(p, bytes); }

private:
    struct Block {
        std::unique_ptr<std::byte[]> bytes;
        size_t size;
    };

    static constexpr size_t kMinBlock = 4096;
    // No block is asked for beyond this, so that doubling a size cannot overflow.
    static constexpr size_t kMaxBlock = SIZE_MAX / 4;
#ifdef ZAVIV_ARENA_POISONS
    // Every piece starts a shadow granule of its own and has poisoned bytes after it.
    static constexpr size_t kGuardAlign = 8;
    static constexpr size_t kGuardBytes = 8;
    static void poison(void* p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
    static void unpoison(void* p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
    static constexpr size_t kGuardAlign = 1;
    static constexpr size_t kGuardBytes = 0;
    static void poison(void*, size_t) {}
    static void unpoison(void*, size_t) {}
#endif

    void grow(size_t need) {
        size_t size = next_block_;
        while (size < need) size *= 2;
        // operator new[] gives memory aligned for any fundamental type. Not cleared
        // (make_unique would): what is handed out is written before it is read, and
        // the rest of a block is never touched, so it costs no resident memory.
        blocks_.push_back(Block{std::unique_ptr<std::byte[]>(new std::byte[size]), size});
        poison(blocks_.back().bytes.get(), size);
        next_block_ = std::min(size, kMaxBlock) * 2;
        next_ = blocks_.back().bytes.get();
        left_ = size;
    }

    std::vector<Block> blocks_;
    std::byte* next_ = nullptr;
    size_t left_ = 0;
    size_t next_block_;
};

// Allocates from an Arena, or from the heap when it has none (a default-constructed
// allocator, as every copy of a container gets). Memory from an Arena is never given
// back one piece at a time. Containers never hand an arena's memory to another
// allocator on assignment or swap: only a move construction carries it along.
template <class T>
class ArenaAllocator {
public:
    using value_type = T;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::false_type;
    using propagate_on_container_swap = std::false_type;
    using is_always_equal = std::false_type;

    ArenaAllocator() noexcept = default;
    explicit ArenaAllocator(Arena* arena) noexcept : arena_(arena) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena_(other.arena()) {}

    T* allocate(size_t n) {
        if (!arena_) return std::allocator<T>().allocate(n);
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* p, size_t n) noexcept {
        if (arena_)
            arena_->retire(p, n * sizeof(T));
        else
            std::allocator<T>().deallocate(p, n);
    }
    ArenaAllocator select_on_container_copy_construction() const noexcept { return ArenaAllocator(); }

    Arena* arena() const noexcept { return arena_; }
    friend bool operator==(const ArenaAllocator& a, const ArenaAllocator& b) noexcept { return a.arena_ == b.arena_; }
    friend bool operator!=(const ArenaAllocator& a, const ArenaAllocator& b) noexcept { return a.arena_ != b.arena_; }

private:
    Arena* arena_ = nullptr;
};

template <class T>
using ArenaVector = std::vector<T, ArenaAllocator<T>>;

}  // namespace zaviv
