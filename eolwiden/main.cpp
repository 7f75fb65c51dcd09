// eolwiden: copies a Macintosh text file (lines end in CR) to a new DOS
// text file (lines end in CR LF).
#include "common/frontend.h"
#include "common/limits.h"

namespace {

// Each CR becomes an LF, which the text-mode destination writes as CR LF.
// Between buffer boundaries the bytes move in runs; at each boundary one
// character goes by getc and putc, which refill and write out.  getc gives
// -1 only when a refill found the end or failed, never for the byte 255,
// so the loop ends exactly where the source does, or at the first failed
// write-out.
void widen(dos::_iobuf* bin, dos::_iobuf* txt) {
    dos::cursor in = dos::hold(bin);
    dos::cursor out = dos::hold(txt);
    for (;;) {
        dos::move_run(in, out, dos::cr, dos::lf);
        int ch = dos::getc(bin, in);
        if (ch == dos::eof || !dos::putc(ch == dos::cr ? dos::lf : ch, txt, out)) break;
    }
    dos::release(bin, in);
    dos::release(txt, out);
}

}  // namespace

int main(int argc, char** argv) {
    dos::main(dos::eolwiden, widen, argc, argv);
}
