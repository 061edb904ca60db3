// Short links: "/MZ/" and an 8-character code standing for the path of a
// web-view page (directory, file name and "?id=" query), kept in the SQL
// store when it is bound and offers its short-link calls; without it no
// short links are made and "/MZ/..." is an ordinary (missing) file name.
//
// Codes are 48 bits drawn from the kernel's random source: a short link
// opens a page as its full path does, so no code may tell the next one.
// Uniqueness rests on the store's look-up before its add.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace relay {

inline constexpr size_t kShortLinkCodeLength = 8;

// The code of a drawn value: base 64 over "A-Za-z0-9-.", the 8 least
// significant digits, most significant first ("AAAAAAAA" for 0).
std::string ShortLinkCodeOf(uint64_t value);

// The store a code is kept in.
struct ShortLinkStore {
  // 1 when the code is in use (path filled when not null), 0 when not.
  std::function<int(const std::string& code, std::string* path)> get;
  // True when stored.
  std::function<bool(const std::string& code, const std::string& path)> add;
};

// out := "/MZ/" + a new code for full_path and true; after five codes in
// use or a failed add, out empty and false. draw gives the next value.
bool AllocateShortURLWith(std::string_view full_path, std::string& out, const ShortLinkStore& store,
                          const std::function<uint64_t()>& draw);

// The same on the SQL store and the kernel's random draws; false at once
// (out untouched) when the store is not bound.
bool AllocateShortURL(std::string_view full_path, std::string& out);

// The path stored for code (up to 20 characters); false when the store is
// not bound or does not know it.
bool ResolveShortURL(std::string_view code, std::string& path);

}  // namespace relay
