// eolnarrow: copies a DOS text file (lines end in CR LF, text ends at the
// first Ctrl-Z) to a new Macintosh text file (lines end in CR).
#include "common/frontend.h"

namespace {

constexpr int cr = 13;
constexpr int lf = 10;

// The text-mode source gives each CR LF as one LF and ends at a Ctrl-Z;
// each LF is written as a CR.  getc gives -1 only at the end of the data
// or when reading failed, never for a byte of the file.
void narrow(dos::_iobuf* bin, dos::_iobuf* txt) {
    dos::cursor in = dos::hold(txt);
    dos::cursor out = dos::hold(bin);
    int ch;
    while ((ch = dos::getc(txt, in)) != dos::eof && dos::putc(ch == lf ? cr : ch, bin, out)) {
    }
    dos::release(txt, in);
    dos::release(bin, out);
}

}  // namespace

int main(int argc, char** argv) {
    dos::main(dos::eolnarrow, narrow, argc, argv);
}
