// eolnarrow: copies a DOS text file (lines end in CR LF, text ends at the
// first Ctrl-Z) to a new Macintosh text file (lines end in CR).
#include "common/frontend.h"
#include "common/limits.h"

namespace {

// The text-mode source gives each CR LF as one LF and ends at a Ctrl-Z;
// each LF is written as a CR.  Between buffer boundaries the bytes move in
// runs; at each boundary one character goes by getc and putc, which refill
// and write out.  getc gives -1 only at the end of the data or when
// reading failed, never for a byte of the file; the loop ends there, or at
// the first failed write-out.
void narrow(dos::_iobuf* bin, dos::_iobuf* txt) {
    dos::cursor in = dos::hold(txt);
    dos::cursor out = dos::hold(bin);
    for (;;) {
        dos::move_run(in, out, dos::lf, dos::cr);
        int ch = dos::getc(txt, in);
        if (ch == dos::eof || !dos::putc(ch == dos::lf ? dos::cr : ch, bin, out)) break;
    }
    dos::release(txt, in);
    dos::release(bin, out);
}

}  // namespace

int main(int argc, char** argv) {
    dos::main(dos::eolnarrow, narrow, argc, argv);
}
