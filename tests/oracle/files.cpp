// eol_oracle_files: the oracle's cases as files, for a machine the tests
// cannot drive (MS-DOS under an emulator, say).
//
//   eol_oracle_files write FOLDER            every case's source, what each
//                                            program must make of it, cases.txt
//   eol_oracle_files check FOLDER [PROGRAM]  after the programs ran there
//                                            (ID.src to ID.ow, and to ID.on):
//                                            each copy missing or wrong, status 1
#include <cstdio>
#include <string>

#include "tests/oracle/cases.h"

int main(int argc, char** argv) {
    const std::string verb = argc >= 3 ? argv[1] : "";
    if (verb == "write" && argc == 3) {
        if (oracle_cases::write_folder(argv[2])) return 0;
        std::fprintf(stderr, "eol_oracle_files: cannot write the cases into %s\n", argv[2]);
        return 1;
    }
    if (verb == "check" && argc <= 4) {
        const auto problems = oracle_cases::check_folder(argv[2], argc == 4 ? argv[3] : "");
        for (const std::string& p : problems) std::printf("%s\n", p.c_str());
        std::printf("%zu cases, %zu copies wrong or missing\n", oracle_cases::all_cases().size(),
                    problems.size());
        return problems.empty() ? 0 : 1;
    }
    std::fprintf(stderr, "usage: eol_oracle_files write FOLDER | check FOLDER [PROGRAM]\n");
    return 2;
}
