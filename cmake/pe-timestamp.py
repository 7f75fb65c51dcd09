#!/usr/bin/env python3
"""pe-timestamp.py IMAGE SECONDS

Sets the time stamp in the file header of the Windows program IMAGE to
SECONDS since 1970, so that the program is the same bytes whenever it is
linked: zig's linker writes the time of the link and takes no option
against it, and GNU ld writes it unless SOURCE_DATE_EPOCH is set then.
A checksum in the image (GNU ld writes one) is computed again.
"""
import struct
import sys


def checksum(image, at):
    """The PE image checksum: the 16-bit words, the checksum's own two
    left out, summed with the carries folded back, plus the length."""
    data = image[:at] + b"\0\0\0\0" + image[at + 4:]
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"<{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def main():
    path, seconds = sys.argv[1], int(sys.argv[2])
    with open(path, "rb") as f:
        image = bytearray(f.read())
    (header,) = struct.unpack_from("<I", image, 0x3C)
    if image[header:header + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE image")
    struct.pack_into("<I", image, header + 8, seconds & 0xFFFFFFFF)
    # The optional header follows the 20-byte file header; its checksum
    # is at offset 64 in both PE32 and PE32+.
    at = header + 4 + 20 + 64
    if struct.unpack_from("<I", image, at)[0] != 0:
        struct.pack_into("<I", image, at, checksum(bytes(image), at))
    with open(path, "r+b") as f:
        f.write(image)


if __name__ == "__main__":
    main()
