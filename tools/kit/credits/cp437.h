// Code page 437, the character set of the VGA text mode's built-in font.
#pragma once

namespace mkcredits {

// The code page 437 byte that shows the Unicode character `c`, or -1 when the
// font has no such glyph. 00h has no Unicode form; write it as {cp=0}.
int cp437_from_unicode(char32_t c);

// The Unicode character that code page 437 byte `b` shows (U+0000 for 00h).
char32_t unicode_from_cp437(unsigned char b);

}  // namespace mkcredits
