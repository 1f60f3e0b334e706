/*
 * Encodes UTF-16 folder names in modified UTF-7 and wraps wire names in quotes. Both conversions
 * write through one bounded buffer that remembers an overflow, so its closing step alone decides
 * between the length and an emptied buffer with -1.
 */
#include "imap/folder_name.h"

namespace {

const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

bool printable(uint16_t unit)
{
    return unit >= 0x20 && unit <= 0x7E;
}

// Appends with room for the NUL kept; false once it no longer fits.
struct Output {
    char* out;
    int size;
    int length;
    bool fits;

    void put(char c)
    {
        // The last byte stays reserved for the NUL: with size 4, three characters fit and the
        // fourth clears fits.
        if (length + 1 >= size) {
            fits = false;
            return;
        }
        out[length++] = c;
    }
    int finish()
    {
        if (size <= 0) return -1;
        if (!fits) {
            out[0] = '\0';
            return -1;
        }
        out[length] = '\0';
        return length;
    }
};

}  // namespace

int encodeFolderName(const uint16_t* name, int length, char* out, int size)
{
    Output o = {out, size, 0, size > 0};
    int i = 0;
    while (i < length && o.fits) {
        if (name[i] == '&') {
            o.put('&');
            o.put('-');
            i++;
            continue;
        }
        if (printable(name[i])) {
            o.put((char)name[i++]);
            continue;
        }
        // A run of characters outside printable ASCII: its UTF-16 in big
        // endian order, six bits to a character.
        o.put('&');
        // U+00E9 alone yields indexes 0 and 14, then its last four bits, 1001, padded to 36:
        // "&AOk-".
        unsigned bits = 0;
        int held = 0;
        for (; i < length && !printable(name[i]); i++) {
            bits = (bits << 16) | name[i];
            held += 16;
            while (held >= 6) {
                held -= 6;
                o.put(BASE64[(bits >> held) & 0x3F]);
            }
            // Drops the bits already written; at most four remain, so the next unit makes 20 and
            // the shift loses nothing.
            bits &= (1u << held) - 1;
        }
        if (held > 0) o.put(BASE64[(bits << (6 - held)) & 0x3F]);
        o.put('-');
    }
    return o.finish();
}

int quoteFolderName(const char* name, char* out, int size)
{
    Output o = {out, size, 0, size > 0};
    o.put('"');
    for (const char* p = name; *p != '\0' && o.fits; ++p) {
        unsigned char c = (unsigned char)*p;
        if (c < 0x20 || c > 0x7E) {
            // Marking the output as not fitting makes finish empty it and return -1.
            o.fits = false;
            break;
        }
        if (c == '"' || c == '\\') o.put('\\');
        o.put((char)c);
    }
    o.put('"');
    return o.finish();
}
