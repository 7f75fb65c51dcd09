// The shared front end: names, existence test, opening, closing, sign-off.
#include "common/frontend.h"

#include <cstring>

namespace dos {

namespace {

constexpr const char* too_long_message =
    "a file name may have at most 79 characters\nterminating program";
constexpr const char* input_ended_message =
    "the input ended before both names were given\nterminating program";
constexpr const char* nul_message =
    "a file name may not contain a NUL byte\nterminating program";
constexpr const char* exists_message = "%s already exists\nterminating program";
constexpr const char* write_failed_message = "cannot write %s\nterminating program";

[[noreturn]] void refuse(const char* format, const char* name = "") {
    printf(format, name);
    exit(1);
}

// Copies an argument whole into a name buffer; a longer one is refused.
void take_argument(char* name, const char* argument) {
    if (std::strlen(argument) >= name_size) refuse(too_long_message);
    std::strcpy(name, argument);
}

// Reads a typed name; a line too long, one holding a NUL (which would cut
// the name short), or input that ends stops the run.
void ask_name(const char* prompt, char* name) {
    printf(prompt);
    puts(" ");
    bool too_long;
    bool holds_nul;
    if (gets(name, name_size, &too_long, &holds_nul) == nullptr)
        refuse(too_long ? too_long_message : input_ended_message);
    if (holds_nul) refuse(nul_message);
}

}  // namespace

void main(const program& self, copy_loop copy, int argc, char** argv) {
    startup();

    char bi_file[name_size];
    char text_file[name_size];
    char* source_name = self.source_is_text ? text_file : bi_file;
    char* destination_name = self.source_is_text ? bi_file : text_file;

    if (argc == 3) {
        take_argument(source_name, argv[1]);
        take_argument(destination_name, argv[2]);
    } else {
        puts(self.names_missing);
        ask_name("please enter the complete name of the file you wish to copy:  ", source_name);
        ask_name("please enter the complete name of the file you wish to create:  ",
                 destination_name);
    }

    _iobuf* bin = nullptr;
    _iobuf* txt = nullptr;
    _iobuf*& source = self.source_is_text ? txt : bin;
    _iobuf*& destination = self.source_is_text ? bin : txt;

    // A destination that opens for reading exists: it is never touched.
    if ((destination = fopen(destination_name, "r")) != nullptr) {
        printf(exists_message, destination_name);
        fclose(destination);
        exit(1);
    }
    if ((source = fopen(source_name, self.source_mode)) == nullptr)
        refuse("cannot open %s for operation", source_name);
    // The destination is created exclusively: a name that the test above
    // could not read (no permission, a dangling link, a socket) or that
    // appeared since is refused the same way, not overwritten.  It takes
    // its name only when closed complete: every way out before leaves
    // nothing under it.
    if ((destination = fopen(destination_name, self.destination_mode)) == nullptr) {
        if (_doserrno == e_file_exists) refuse(exists_message, destination_name);
        refuse("cannot create %s for operation", destination_name);
    }

    copy(bin, txt);

    if (ferror(source)) refuse("cannot read %s\nterminating program", source_name);
    if (ferror(destination)) refuse(write_failed_message, destination_name);
    int txt_closed = fclose(txt);
    int txt_error = _doserrno;
    int bin_closed = fclose(bin);
    if ((self.source_is_text ? bin_closed : txt_closed) != 0) {
        int why = self.source_is_text ? _doserrno : txt_error;
        if (why == e_file_exists) refuse(exists_message, destination_name);
        if (why == e_write_fault) refuse(write_failed_message, destination_name);
        refuse("cannot create %s for operation", destination_name);
    }

    exit(signoff(self));
}

int signoff(const program& self) {
    for (short i = 0; i < 12; ++i) puts(" ");
    puts("         Thank you for using my file transfering system");
    puts("                a product of KALVERON SOFTWARE");
    for (short i = 0; i < 12; ++i) puts(" ");
    if (self.waits_for_key) {
        printf("press any key to exit");
        fflush(std_out);  // shown even when output is redirected
        while (!kbhit()) {
        }
    }
    return 0;
}

}  // namespace dos
