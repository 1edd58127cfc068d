// Decoding the character references of XML text: the five named ones
// (&amp; &lt; &gt; &quot; &apos;) and numeric ones (&#38; &#x26;), which
// stand for Unicode code points whatever the list's character set.
//
// A reference to a control character (U+0000-U+001F, U+007F-U+009F) is
// dropped, so a reference cannot make a byte that commands a terminal. Every
// other code point goes to a mapping that writes it in the output's character
// set. Anything else that starts with "&" (an unknown name, no ";", no
// digits, a number past U+10FFFF or a surrogate) stays as written.
#pragma once

#include <string>
#include <string_view>

// Appends the bytes for one code point (never a control character).
using CodePointWriter = void (*)(char32_t codePoint, std::string& out);

std::string DecodeEntities(std::string_view text, CodePointWriter write);

// The writer for UTF-8 text.
void WriteUtf8(char32_t codePoint, std::string& out);

// The writer for code page 437: its byte for the character, "?" when it has
// none, or only one that is a control byte on the line (its 0x01-0x1F and
// 0x7F glyphs).
void WriteCp437(char32_t codePoint, std::string& out);
