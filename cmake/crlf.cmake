# cmake -DSOURCE=FILE -DTARGET=FILE -P crlf.cmake
# A text file for Windows: each line ended by CR LF, as Notepad before
# Windows 10 needs to show the lines apart.  Lines that already end in CR
# LF are left so; the bytes are copied otherwise unchanged.
file(READ "${SOURCE}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${TARGET}" "${text}")
