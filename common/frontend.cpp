// The shared front end: names, existence test, opening, closing, sign-off.
#include "common/frontend.h"

#include <cstring>

namespace dos {

namespace {

constexpr const char* too_long_message =
    "a file name may have at most 79 characters\nterminating program";
constexpr const char* input_ended_message =
    "the input ended before both names were given\nterminating program";

[[noreturn]] void refuse(const char* format, const char* name = "") {
    printf(format, name);
    exit(1);
}

// Copies an argument whole into a name buffer; a longer one is refused.
void take_argument(char* name, const char* argument) {
    if (std::strlen(argument) >= name_size) refuse(too_long_message);
    std::strcpy(name, argument);
}

// Reads a typed name; a line too long or input that ends stops the run.
void ask_name(const char* prompt, char* name) {
    printf(prompt);
    puts(" ");
    bool too_long;
    if (gets(name, name_size, &too_long) == nullptr)
        refuse(too_long ? too_long_message : input_ended_message);
}

// After a failed copy: the incomplete destination, created by this run, goes.
[[noreturn]] void abandon(const char* format, const char* name, const char* destination) {
    remove(destination);
    refuse(format, name);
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
        printf("%s already exists\nterminating program", destination_name);
        fclose(destination);
        exit(1);
    }
    if ((source = fopen(source_name, self.source_mode)) == nullptr)
        refuse("cannot open %s for operation", source_name);
    // The destination is created exclusively: a name that the test above
    // could not read (no permission, a dangling link, a socket) or that
    // appeared since is refused the same way, not overwritten.
    if ((destination = fopen(destination_name, self.destination_mode)) == nullptr) {
        if (_doserrno == e_file_exists)
            refuse("%s already exists\nterminating program", destination_name);
        refuse("cannot create %s for operation", destination_name);
    }

    copy(bin, txt);

    const bool read_failed = ferror(source) != 0;
    bool write_failed = ferror(destination) != 0;
    int txt_closed = fclose(txt);
    int bin_closed = fclose(bin);
    write_failed |= (self.source_is_text ? bin_closed : txt_closed) != 0;
    if (read_failed) abandon("cannot read %s\nterminating program", source_name, destination_name);
    if (write_failed)
        abandon("cannot write %s\nterminating program", destination_name, destination_name);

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
