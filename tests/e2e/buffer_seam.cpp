// Linked into test builds of the programs, with the linker told to send
// the programs' calls of aligned_alloc here (--wrap): the buffer of the
// destination, the second a run asks for (after the source's, at its
// first read), cannot be had.  The C library would rather take memory
// from the heap than fail, so only this shows what the run does then.
#include <cerrno>
#include <cstddef>

#ifndef EOL_TEST_FAILED_BUFFER
#define EOL_TEST_FAILED_BUFFER 2
#endif

extern "C" void* __real_aligned_alloc(std::size_t alignment, std::size_t size);

extern "C" void* __wrap_aligned_alloc(std::size_t alignment, std::size_t size) {
    static int asked = 0;
    if (++asked == EOL_TEST_FAILED_BUFFER) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_aligned_alloc(alignment, size);
}
