// The split of a whole command line into argv: blanks and tabs, quotes,
// runs of backslashes before a quote, empty words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/command_line.h"

namespace {

using words = std::vector<std::string>;

words split(const std::string& line) {
    std::vector<char> text(dos::command_text_room(line.size()), '\x7f');
    std::vector<char*> argv(dos::command_word_room(line.size()), nullptr);
    const int argc = dos::split_command_line(line.c_str(), text.data(), argv.data());
    words got;
    for (int i = 0; i < argc; ++i) got.emplace_back(argv[static_cast<unsigned>(i)]);
    EXPECT_EQ(argv[static_cast<unsigned>(argc)], nullptr) << "argv ends in a null pointer";
    return got;
}

struct split_case {
    const char* name;
    std::string line;
    words expected;
};

const split_case cases[] = {
    {"program_only", "prog", {"prog"}},
    {"empty_line", "", {""}},
    {"blanks_and_tabs", "prog  a\tb \t c  ", {"prog", "a", "b", "c"}},
    {"quoted_program_keeps_blanks_and_backslashes", "\"C:\\my dir\\p.exe\" a",
     {"C:\\my dir\\p.exe", "a"}},
    {"program_ends_at_a_blank", "C:\\p.exe\tx", {"C:\\p.exe", "x"}},
    {"quotes_switch_and_are_removed", "p \"a b\" c\"d e\"f", {"p", "a b", "cd ef"}},
    {"quoting_left_open_to_the_end", "p \"a b", {"p", "a b"}},
    {"empty_pair_is_a_word", "p \"\" \"\"", {"p", "", ""}},
    {"empty_pair_joins_a_word", "p a\"\"b", {"p", "ab"}},
    {"backslashes_alone_are_literal", "p a\\\\b\\ c\\", {"p", "a\\\\b\\", "c\\"}},
    {"one_before_a_quote_makes_it_literal", "p a\\\"b", {"p", "a\"b"}},
    {"two_before_a_quote_halve_and_switch", "p \"a\\\\\" b", {"p", "a\\", "b"}},
    {"three_before_a_quote", "p a\\\\\\\"b", {"p", "a\\\"b"}},
    {"four_before_a_quote", "p \"a\\\\\\\\\"", {"p", "a\\\\"}},
    {"literal_quote_inside_quotes", "p \"a \\\" b\"", {"p", "a \" b"}},
    {"non_ascii_bytes_pass", "p \xc3\xbc\xe2\x82\xac \"\xf0\x9f\x98\x80 x\"",
     {"p", "\xc3\xbc\xe2\x82\xac", "\xf0\x9f\x98\x80 x"}},
};

class command_line : public ::testing::TestWithParam<split_case> {};

TEST_P(command_line, splits_into_words) {
    EXPECT_EQ(split(GetParam().line), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(, command_line, ::testing::ValuesIn(cases),
                         [](const auto& p) { return std::string(p.param.name); });

// The room the header promises holds the most words a line can have.
TEST(command_line_room, holds_the_densest_lines) {
    for (const std::string line : {" \"\"", "p a b c d", " a b c", "\"\" \"\" \"\"", "a"}) {
        std::string longer = line;
        for (int i = 0; i < 5; ++i, longer += line) {
            SCOPED_TRACE(longer);
            std::vector<char> text(dos::command_text_room(longer.size()) + 1, '\x7f');
            std::vector<char*> argv(dos::command_word_room(longer.size()) + 1, nullptr);
            const int argc = dos::split_command_line(longer.c_str(), text.data(), argv.data());
            EXPECT_LE(static_cast<unsigned long>(argc) + 1, dos::command_word_room(longer.size()));
            EXPECT_EQ(text.back(), '\x7f');
            EXPECT_EQ(argv.back(), nullptr);
        }
    }
}

}  // namespace
