// The little of a C library the programs use, and what the compiler calls
// on its own (a copy or a clear of a record), for a program that has no C
// library at all.  The free store is the room between the program's data
// and its stack, in one 64 KiB segment.
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" {

// The string moves of the 386, on the program's one segment: DS and ES
// are both it.  Counts and offsets fit in 16 bits.
void* memcpy(void* to, const void* from, size_t n) {
    void* d = to;
    asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(n) : : "memory");
    return to;
}

void* memmove(void* to, const void* from, size_t n) {
    if (to <= from || static_cast<const char*>(from) + n <= to) return memcpy(to, from, n);
    // Overlapping, the copy goes backwards from the last byte.
    void* d = static_cast<char*>(to) + n - 1;
    const void* s = static_cast<const char*>(from) + n - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return to;
}

void* memset(void* to, int c, size_t n) {
    void* d = to;
    asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
    return to;
}

int memcmp(const void* a, const void* b, size_t n) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (; n != 0; --n, ++x, ++y)
        if (*x != *y) return *x < *y ? -1 : 1;
    return 0;
}

size_t strlen(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

char* strcpy(char* to, const char* from) {
    return static_cast<char*>(memcpy(to, from, strlen(from) + 1));
}

}  // extern "C"

namespace {

// The free store: blocks, each headed by its size (the header's own
// included) and whether it is taken, from the end of the program's data
// up to the room kept for the stack.
struct block {
    unsigned size;
    bool taken;
};
constexpr unsigned unit = 4;  // blocks keep their headers aligned
constexpr unsigned stack_room = 0x2000;  // 8 KiB at the top of the segment
constexpr unsigned segment_end = 0x10000;

extern "C" char __heap_start[];  // from the linker script

block* first = nullptr;
block* end = nullptr;

void set_up() {
    auto start = (reinterpret_cast<unsigned long>(__heap_start) + unit - 1) & ~(unit - 1ul);
    first = reinterpret_cast<block*>(start);
    end = reinterpret_cast<block*>(segment_end - stack_room);
    first->size = static_cast<unsigned>(reinterpret_cast<char*>(end) - reinterpret_cast<char*>(first));
    first->taken = false;
}

block* after(block* b) { return reinterpret_cast<block*>(reinterpret_cast<char*>(b) + b->size); }

}  // namespace

extern "C" {

// First fit; free blocks next to each other are joined as they are met.
void* malloc(size_t size) {
    if (first == nullptr) set_up();
    if (size == 0 || size > segment_end) return nullptr;
    const unsigned need = (static_cast<unsigned>(size) + sizeof(block) + unit - 1) & ~(unit - 1);
    for (block* b = first; b < end; b = after(b)) {
        if (b->taken) continue;
        while (after(b) < end && !after(b)->taken) b->size += after(b)->size;
        if (b->size < need) continue;
        if (b->size - need >= sizeof(block) + unit) {
            block* rest = reinterpret_cast<block*>(reinterpret_cast<char*>(b) + need);
            rest->size = b->size - need;
            rest->taken = false;
            b->size = need;
        }
        b->taken = true;
        return b + 1;
    }
    return nullptr;
}

void* calloc(size_t count, size_t size) {
    if (size != 0 && count > segment_end / size) return nullptr;
    void* memory = malloc(count * size);
    if (memory != nullptr) memset(memory, 0, count * size);
    return memory;
}

void free(void* memory) {
    if (memory != nullptr) (static_cast<block*>(memory) - 1)->taken = false;
}

}  // extern "C"
