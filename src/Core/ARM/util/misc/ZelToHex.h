// Bytes to upper-case hexadecimal text.
#ifndef ZEL_TO_HEX_H
#define ZEL_TO_HEX_H

// Two digits per byte and a NUL: `out` holds 2 * count + 1 characters.
// A count of 0 or less gives the empty string.
void ZelToHex(char* out, const unsigned char* bytes, int count);

#endif
