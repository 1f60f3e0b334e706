/*
 * Reads the whole name as strict UTF-8 first; at the first invalid sequence it starts over,
 * widening each byte to one unit. Both passes store through put, which refuses a unit beyond size.
 */
#include "mail/folder_code_page.h"

namespace {

// The code point of the UTF-8 sequence at p and its length, or 0 when the
// bytes there are no valid shortest form.
int decodeUtf8(const unsigned char* p, uint32_t* point)
{
    int length = p[0] < 0x80 ? 1 : (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : (p[0] & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0)
        return 0;
    // The mask keeps the lead byte's payload: for C3 A9, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 gives
    // 0xE9.
    uint32_t value = length == 1 ? p[0] : p[0] & (0x7F >> length);
    for (int i = 1; i < length; i++) {
        // The terminating NUL fails this too, so a truncated sequence never reads past the name's
        // end.
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (p[i] & 0x3F);
    }
    // Indexed by length: C0 80 decodes to 0, below 0x80, and is refused as overlong.
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *point = value;
    return length;
}

bool put(uint16_t unit, uint16_t* out, int size, int* length)
{
    if (*length >= size)
        return false;
    out[(*length)++] = unit;
    return true;
}

// Gives -2 for invalid UTF-8, which alone leads to the Latin-1 pass; -1, no room, is final.
int fromUtf8(const unsigned char* name, uint16_t* out, int size)
{
    int length = 0;
    for (const unsigned char* p = name; *p != '\0';) {
        uint32_t point = 0;
        int taken = decodeUtf8(p, &point);
        if (taken == 0)
            return -2;
        p += taken;
        // Above 0xFFFF a surrogate pair is stored: 0x1F600 becomes D83D DE00.
        bool fits = point < 0x10000 ? put((uint16_t)point, out, size, &length)
                                    : put((uint16_t)(0xD800 + ((point - 0x10000) >> 10)), out, size, &length) &&
                                          put((uint16_t)(0xDC00 + ((point - 0x10000) & 0x3FF)), out, size, &length);
        if (!fits)
            return -1;
    }
    return length;
}

}  // namespace

int folderNameToUtf16(const char* name, uint16_t* out, int size)
{
    const unsigned char* bytes = (const unsigned char*)name;
    int length = fromUtf8(bytes, out, size);
    if (length != -2)
        return length;
    length = 0;
    for (const unsigned char* p = bytes; *p != '\0'; p++) {
        if (!put(*p, out, size, &length))
            return -1;
    }
    return length;
}
