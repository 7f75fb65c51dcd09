// The command line as one text, split into the words of argv.  A system
// that hands a program its command line whole (Windows) leaves the split to
// the program; this is the one the programs make, the same on every
// platform so that it can be tested anywhere.
#pragma once

namespace dos {

// The room a split of a line of length n may need: bytes for the words'
// text, and entries for the words with the null pointer after them.
constexpr unsigned long command_text_room(unsigned long n) { return n + 2; }
constexpr unsigned long command_word_room(unsigned long n) { return n / 2 + 3; }

// Splits line into words: their text, each ended by a NUL, goes to text;
// pointers to them to words, with a null pointer after the last.  Gives
// the count of words.
//
// The first word is the program: up to the next double quote when it
// begins with one, else up to the first blank or tab, backslashes as they
// are.  The words after it are split at blanks and tabs; a double quote
// switches quoting on or off and is removed, so that a quoted word may
// hold blanks; a run of backslashes directly before a double quote is
// halved, rounded down, and when the run is odd the quote is a literal
// character, when even it switches quoting; a pair of quotes with nothing
// between them is an empty word, and counts; other backslashes are
// literal.
int split_command_line(const char* line, char* text, char** words);

}  // namespace dos
