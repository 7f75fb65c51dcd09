// A driver for the fuzz target where libFuzzer is not at hand (a cross
// build run under qemu): it runs the target on the inputs named, files or
// folders of them such as a corpus from a fuzzing run, then on random
// inputs for the time given, thick with the long line-end runs the vector
// paths take a block at a time.  The target aborts on the first mismatch.
//
//   text_translation_replay [-seconds=N] [-seed=S] [FILE | FOLDER]...
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* p, std::size_t n);

namespace {

using input = std::vector<uint8_t>;

void run_one(const input& in) {
    // A copy of exactly its size, as libFuzzer gives, so a look past it shows.
    input copy(in);
    LLVMFuzzerTestOneInput(copy.data(), copy.size());
}

std::size_t replay(const std::filesystem::path& path) {
    if (std::filesystem::is_directory(path)) {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            if (entry.is_regular_file()) count += replay(entry.path());
        return count;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    run_one(input(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
    return 1;
}

// The layout's header (options, boundary, chunk sizes), then data up to a
// random length: random bytes and runs of one line-end pattern, raw or as
// the mapped data gives it (low bits 0: 13, 1: 10).
input random_input(std::mt19937& rng) {
    input in;
    const unsigned options = rng() & 0xFF;
    in.push_back(static_cast<uint8_t>(options));
    in.push_back(static_cast<uint8_t>(rng()));
    for (unsigned i = 0; i <= (options >> 3); ++i) {
        const unsigned size = rng() % 4 == 0 ? 0x8000 | (rng() & 0xF) : rng() % 1500;
        in.push_back(static_cast<uint8_t>(size >> 8));
        in.push_back(static_cast<uint8_t>(size));
    }
    static const std::string runs[] = {"\r\n", "\n", "\r", "\r\r\n", "\n\r",
                                       std::string("\0\1", 2), "\1", std::string(1, '\0')};
    const std::size_t length = in.size() + (rng() % 3 == 0 ? rng() % 64 : rng() % 4096);
    while (in.size() < length) {
        if (rng() % 4 == 0) {
            const std::string& unit = runs[rng() % std::size(runs)];
            for (std::size_t k = rng() % 80; k > 0; --k) in.insert(in.end(), unit.begin(), unit.end());
        } else {
            for (std::size_t k = rng() % 40; k > 0; --k) in.push_back(static_cast<uint8_t>(rng()));
        }
    }
    in.resize(length);
    return in;
}

}  // namespace

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    double seconds = 0;
    // A new seed each run unless one is given; it is printed first, so a
    // failure can be run again.
    auto seed = static_cast<unsigned long>(
        std::chrono::system_clock::now().time_since_epoch().count() & 0x7FFFFFFF);
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-seconds=", 9) == 0) {
            seconds = std::strtod(argv[i] + 9, nullptr);
        } else if (std::strncmp(argv[i], "-seed=", 6) == 0) {
            seed = std::strtoul(argv[i] + 6, nullptr, 10);
        } else {
            replayed += replay(argv[i]);
        }
    }
    std::printf("replay: random inputs from seed %lu\n", seed);
    std::fflush(stdout);
    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    std::size_t generated = 0;
    while (std::chrono::steady_clock::now() < until) {
        run_one(random_input(rng));
        ++generated;
    }
    std::printf("replay: %zu inputs replayed, %zu random inputs, no failure\n", replayed, generated);
    return 0;
}
