// The web menu: the pages and images a request without message parameters
// gets, from the account's own html directory or the program's, with the
// menu blocks its rights do not allow taken out.
//
// Reads <users directory>/<account>/html/<path> and
// <program directory>/html/<path> (default.htm when the path names no
// file); the operator installs them. Nothing is written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gw {

struct WebContext;

// The file part of a request path: cut at '?', each "%" and two
// hexadecimal digits decoded, and every "..\" and "../" removed until none
// is left. Empty when what is left cannot name a file below the html
// directory (a ".." component or a control character).
std::string MenuFilePath(std::string_view request_path);

// The whole file to serve for path: the account's html/<path> when it
// exists, else the program's; when neither can be read, default.htm the
// same way. False when there is none; *served_path gets the file's path.
bool ReadMenuFile(const std::string& program_dir, std::string_view account,
                  const std::string& path, std::string& data, std::string* served_path);

// Resolves the menu blocks of page ("<!@@StartBlock<name>@@>" to
// "<!@@EndBlock<name>@@>") for the menu rights byte: TextSMS and Heavy
// always stay, MMS for rights 0, 0xB0, 0xB2, 0xB4, WAPMM for 0, 0xB0, 0xB3,
// 0xB4, Advanced for 0 and 0xB0, AvailableCredits when credit is given
// (its first "@@AvailableCredits@@" then shows the credit). A kept block
// loses its markers; another is removed with its content; a start marker
// without an end marker is removed alone.
void ResolveMenuBlocks(std::string& page, uint8_t rights, const std::string* credit);

// The menu's answer to the request in context: the unknown-request page
// when [ORVIK] WebMenu (read from context.ini, the snapshot authentication
// took) is off, else the file (or 404). Sends it.
void AnswerWebMenu(WebContext& context);

}  // namespace gw
