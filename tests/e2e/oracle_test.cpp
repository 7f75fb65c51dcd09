// The oracle's table (tests/oracle/cases.h) through the real programs of
// this build, natively or under the emulator: each case written as files,
// each program run on each source, and every copy held to the model.
#include "harness.h"
#include "tests/oracle/cases.h"

namespace e2e {
namespace {

class oracle : public folder_test, public ::testing::WithParamInterface<const program*> {};

TEST_P(oracle, makes_what_the_model_makes_of_every_case) {
    const program& p = *GetParam();
    const oracle_cases::copy_kind& copy = oracle_cases::copy_of(p.name);
    for (const oracle_cases::file_case& c : oracle_cases::all_cases()) {
        SCOPED_TRACE(c.id + ": " + c.what);
        ASSERT_TRUE(oracle_cases::write_case(dir(), c)) << "the case could not be written";
        expect_run(run_in(p, {c.id + ".src", c.id + "." + copy.made}), signoff(p), 0);
        const std::string wrong = oracle_cases::check_case(dir(), c, copy);
        EXPECT_EQ(wrong, "");
    }
}

INSTANTIATE_TEST_SUITE_P(, oracle, ::testing::ValuesIn(both), program_name);

}  // namespace
}  // namespace e2e
