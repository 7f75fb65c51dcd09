// The oracle's table (tests/oracle/cases.h) through the Windows programs,
// under wine: each case written as files, each program run on each source,
// and every copy held to the model.  The cases go in four parts, so that
// ctest runs them side by side.
#include "tests/oracle/cases.h"
#include "tests/windows/harness.h"

namespace {

using namespace eol_windows_test;

constexpr unsigned parts = 4;

class oracle : public folder_test,
               public ::testing::WithParamInterface<std::tuple<const program*, unsigned>> {};

TEST_P(oracle, makes_what_the_model_makes_of_every_case) {
    const program& p = *std::get<0>(GetParam());
    const unsigned part = std::get<1>(GetParam());
    const oracle_cases::copy_kind& copy = oracle_cases::copy_of(p.name);
    const std::string folder = dir().string();
    const auto cases = oracle_cases::all_cases();
    for (std::size_t i = part; i < cases.size(); i += parts) {
        const oracle_cases::file_case& c = cases[i];
        SCOPED_TRACE(c.id + ": " + c.what);
        ASSERT_TRUE(oracle_cases::write_case(folder, c)) << "the case could not be written";
        expect_run(run(p, tail_of({c.id + ".src", c.id + "." + copy.made})), signoff(p), 0);
        EXPECT_EQ(oracle_cases::check_case(folder, c, copy), "");
    }
}

INSTANTIATE_TEST_SUITE_P(, oracle,
                         ::testing::Combine(::testing::ValuesIn(both), ::testing::Range(0u, parts)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param)->name) + "_part" +
                                    std::to_string(std::get<1>(p.param));
                         });

}  // namespace
