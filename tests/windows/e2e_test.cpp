// The Windows programs end to end: conversions, refusals, the dialogue,
// interruptions and the command line's split.
#include "tests/windows/harness.h"

namespace {

using namespace eol_windows_test;

// --- conversions -------------------------------------------------------------------------

struct conversion_case {
    const char* name;
    bytes source;
};

bytes all_bytes() {
    bytes b;
    for (int c = 0; c < 256; ++c) b += static_cast<char>(c);
    return b + b;
}

const conversion_case conversions[] = {
    {"empty", ""},
    {"mixed_line_ends", "one\rtwo\r\nthree\nfour\r\rend"},
    {"ends_in_cr", "a\rb\r"},
    {"ctrl_z_in_the_source", "before\r\n\x1a after\r\n"},
    {"every_byte_value", all_bytes()},
    // The CR LF parts at the end of the first gathered read of the source.
    {"cr_lf_split_across_reads", bytes(gather - 1, 'x') + "\r\n" + bytes(100, 'y')},
    {"cr_at_the_end_of_a_read", bytes(gather - 1, 'x') + "\rz"},
    {"all_cr_over_several_reads", bytes(3 * gather + 5, '\r')},
};

class conversion : public folder_test,
                   public ::testing::WithParamInterface<std::tuple<const program*, conversion_case>> {};

TEST_P(conversion, is_byte_exact) {
    const program& p = *std::get<0>(GetParam());
    const conversion_case& c = std::get<1>(GetParam());
    write_file("in", c.source);
    expect_run(run(p, L"in out"), signoff(p), 0);
    EXPECT_TRUE(same_bytes(p.convert(c.source), read_file("out")));
    EXPECT_EQ(names(), (std::vector<std::string>{"in", "out"}));
}

INSTANTIATE_TEST_SUITE_P(, conversion,
                         ::testing::Combine(::testing::ValuesIn(both), ::testing::ValuesIn(conversions)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param)->name) + "_" +
                                    std::get<1>(p.param).name;
                         });

// --- refusals and the dialogue --------------------------------------------------------------

class each_program : public folder_test, public ::testing::WithParamInterface<const program*> {
protected:
    const program& prog() const { return *GetParam(); }
};

// Refusals: the message, status 1, and the folder as it was.
TEST_P(each_program, refuses_with_the_message_and_changes_nothing) {
    enum class outcome { exists, no_source, no_destination };
    const struct refusal_case {
        const char* name;
        std::string source, destination;
        outcome what;
    } cases[] = {
        {"existing_destination", "in", "out", outcome::exists},
        {"same_name_for_both", "in", "in", outcome::exists},
        {"destination_null_device", "in", "NUL", outcome::exists},
        {"existing_destination_missing_source", "missing", "out", outcome::exists},
        {"destination_folder", "in", "folder", outcome::no_destination},
        {"destination_in_missing_folder", "in", "missing\\out", outcome::no_destination},
        {"missing_source", "missing", "new", outcome::no_source},
        {"source_folder", "folder", "new", outcome::no_source},
    };
    write_file("in", "a\rb");
    write_file("out", "kept");
    fs::create_directory(at("folder"));
    const auto before = names();
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        const bytes message = c.what == outcome::exists      ? already_exists(c.destination)
                              : c.what == outcome::no_source ? cannot_open(c.source)
                                                             : cannot_create(c.destination);
        expect_run(run(prog(), tail_of({c.source, c.destination})), message, 1);
        EXPECT_EQ(read_file("out"), "kept");
        EXPECT_EQ(names(), before);
    }
}

TEST_P(each_program, asks_for_the_names_over_pipes) {
    for (const bytes typed : {"in\r\nout\r\n", "in\nout\n"}) {
        SCOPED_TRACE(show(typed));
        write_file("in", "one\rtwo\r\n");
        expect_run(run(prog(), L"", typed), dialogue(prog()) + signoff(prog()), 0);
        EXPECT_TRUE(same_bytes(prog().convert("one\rtwo\r\n"), read_file("out")));
        fs::remove(at("out"));
    }
}

// UTF-8 inside, wide at the system: the names on the command line and
// those typed are the files' own.
TEST_P(each_program, takes_names_outside_the_ansi_code_page) {
    const std::string source = "\xc3\xbc\x62\x65r \xe2\x82\xac \xce\xb1\xce\xb2\xce\xb3.txt";
    const std::string destination = "\xe7\x9b\xae\xe7\x9a\x84 \xf0\x9f\x98\x80";  // with a pair
    write_file(source, "x\ry");
    expect_run(run(prog(), tail_of({source, destination})), signoff(prog()), 0);
    EXPECT_EQ(read_file(destination), prog().convert("x\ry"));
    fs::remove(at(destination));
    expect_run(run(prog(), L"", source + "\r\n" + destination + "\r\n"),
               dialogue(prog()) + signoff(prog()), 0);
    EXPECT_EQ(read_file(destination), prog().convert("x\ry"));
    expect_run(run(prog(), tail_of({source, destination})), already_exists(destination), 1);
}

// Killed while it waits for its source, the program leaves nothing: the
// file it makes is marked for deletion until it is complete.
TEST_P(each_program, killed_during_a_slow_read_leaves_nothing) {
    pipe_source source;
    child c(prog(), tail_of({source.utf8_name(), "out"}), dir());
    ASSERT_TRUE(source.connect());
    source.feed(bytes(100000, 'x') + "\r\n");
    ASSERT_TRUE(eventually([&] { return has_temporary_of("out"); })) << "no file being made";
    c.kill();
    EXPECT_TRUE(eventually([&] { return names().empty(); })) << ::testing::PrintToString(names());
}

// Another takes the name while the copy runs: the run is refused at its
// end, the other's file keeps its bytes and no temporary stays.
TEST_P(each_program, a_name_taken_during_the_copy_is_refused) {
    pipe_source source;
    child c(prog(), tail_of({source.utf8_name(), "out"}), dir());
    ASSERT_TRUE(source.connect());
    source.feed("first\r\n");
    ASSERT_TRUE(eventually([&] { return has_temporary_of("out"); })) << "no file being made";
    write_file("out", "another's\r\n");
    source.feed("second\r\n");
    source.close();
    result r = c.finish();
    expect_run(r, already_exists("out"), 1);
    EXPECT_EQ(read_file("out"), "another's\r\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"out"}));
}

INSTANTIATE_TEST_SUITE_P(, each_program, ::testing::ValuesIn(both),
                         [](const auto& p) { return std::string(p.param->name); });

// eolwiden's key wait on a pipe that stays open: it ends on a byte, which
// it leaves for whoever reads next.
TEST_F(folder_test, eolwiden_waits_for_a_key_on_an_open_pipe) {
    write_file("in", "a\rb");
    child c(eolwiden, L"in out", dir());
    EXPECT_TRUE(c.still_running_after(1500ms)) << "it must wait for a key";
    c.type("k");
    result r = c.finish();
    expect_run(r, signoff(eolwiden), 0);
}

// --- the command line --------------------------------------------------------------------

// The programs' split of the command line, seen in what they print: a
// missing source is named in the refusal, and so is an existing
// destination.  A name with a quote in it can be no file on Windows, so
// only the first is used for those.
struct quoting_case {
    const char* name;
    const wchar_t* tail;
    std::string source;       // the first argument, as the refusal names it
    std::string destination;  // the second, when the source is to exist; "" else
};

const quoting_case quotings[] = {
    {"blanks_in_quotes", L"\"in put\" \"out put\"", "in put", "out put"},
    {"quotes_inside_a_word", L"i\"n p\"ut o\"ut\"", "in put", "out"},
    {"tabs_split", L"in\tout", "in", "out"},
    {"runs_of_blanks", L"  in   out  ", "in", "out"},
    {"backslashes_not_before_a_quote", L"a\\\\b\\c out", "a\\\\b\\c", ""},
    {"odd_run_before_a_quote", L"a\\\"b out", "a\"b", ""},
    {"three_before_a_quote", L"a\\\\\\\"b out", "a\\\"b", ""},
    {"even_run_before_a_quote", L"\"a\\\\\" out", "a\\", ""},
    {"even_run_opens_quoting", L"a\\\\\"b c\" out", "a\\b c", ""},
    {"empty_source", L"\"\" out", "", ""},
};

class quoting : public folder_test, public ::testing::WithParamInterface<quoting_case> {};

TEST_P(quoting, splits_the_command_line) {
    const quoting_case& c = GetParam();
    if (c.destination.empty()) {
        expect_run(run(eolnarrow, c.tail), cannot_open(c.source), 1);
        return;
    }
    write_file(c.source, "a");
    write_file(c.destination, "b");
    expect_run(run(eolnarrow, c.tail), already_exists(c.destination), 1);
}

INSTANTIATE_TEST_SUITE_P(, quoting, ::testing::ValuesIn(quotings),
                         [](const auto& p) { return std::string(p.param.name); });

// An empty pair of quotes is a word: with it there are three arguments, and
// the names are asked for.
TEST_F(folder_test, an_empty_argument_counts) {
    write_file("in", "a");
    expect_run(run(eolnarrow, L"in out \"\"", "in\r\nout\r\n"), dialogue(eolnarrow) + signoff(eolnarrow), 0);
}

}  // namespace
