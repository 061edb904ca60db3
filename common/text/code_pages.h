// Windows code pages: conversion of UTF-8 text to and from a code page
// (through iconv), and the mapping of a charset name (an XML encoding or a
// MIME charset parameter) to a code page number. No files.
//
// Code pages keep their Windows numbers because they are stored and passed
// around as such (settings, WBXML charsets, MIME charsets); each number maps
// to an iconv name here and nowhere else.
#pragma once

#include <string>
#include <string_view>

namespace common {

inline constexpr unsigned kCodePageWindows1252 = 1252;
inline constexpr unsigned kCodePageUtf8 = 65001;
inline constexpr unsigned kCodePageUtf16Le = 1200;
inline constexpr unsigned kCodePageUtf16Be = 1201;

// Rewrites UTF-8 text as text in the code page. The text is read leniently
// (Utf8ToCodeValues rules) and ends at a NUL; a character the code page lacks
// becomes "?". For code page 1256 the Arabic-Indic digits become "0" to "9"
// first. False, with the text unchanged and the failure logged under
// "UTF8ToLocalString", when the code page is unknown or cannot be converted.
bool Utf8ToCodePage(std::string& text, unsigned code_page);
// Utf8ToCodePage for Windows-1252.
bool Utf8ToWindows1252(std::string& text);

// Rewrites text in the code page as UTF-8; it ends at its first NUL
// character (a zero byte inside a UTF-16 character is none). For UTF-16
// (1200, 1201) a byte-order mark at the start decides the byte order and is
// dropped. A byte sequence the code page does not define, and a character
// cut short at the end, becomes U+FFFD. False, with the text
// unchanged and the failure logged under "CodePageToUtf8", when the code page
// is unknown or cannot be converted.
bool CodePageToUtf8(std::string& text, unsigned code_page);
// CodePageToUtf8 for Windows-1252.
bool Windows1252ToUtf8(std::string& text);

// The code page of a charset name, 0 when unknown. The built-in charset table
// ([Charset] iso-8859-1=1252 ... iso-8859-9=1254) is searched first,
// case-insensitively and by whole name; then a table of further MIME charset
// names and their aliases stands in for the system's MIME database. A name
// not found whole that ends in a name of either table takes the longest
// such ("csbig5", "x-gbk"); else one that is the end of a built-in table
// name from a "-" or "_" on takes that one ("8859-7"). A name of digits
// alone is never a charset.
unsigned CharsetToCodePage(std::string_view name);

// The iconv name of a code page number ("CP1252", "UTF-8", ...); empty for 0.
std::string CodePageIconvName(unsigned code_page);

}  // namespace common
