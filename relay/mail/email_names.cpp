// The e-mail name index of an account; see email_names.h.
#include "relay/mail/email_names.h"

#include <cstring>

#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "libs/quibdll/index_file.h"
#include "relay/core/directories.h"

namespace relay {
namespace {

// Names start at byte 256. A key of at most 255 bytes (kEmailNameKey) therefore always leaves byte
// 255 zero between key and name, and a name of at most 255 bytes leaves byte 511 zero.
constexpr size_t kNameOffset = 256;

std::string IndexBase(std::string_view account) { return GetUsersDirectory(account) + "EMNAME"; }

// Stops at the first NUL byte, because a NUL would end the field in the NUL-filled record anyway.
// It then trims to 255 bytes without splitting a UTF-8 character.
std::string Cut(std::string_view text) {
  std::string out(text.substr(0, text.find('\0')));
  common::CutAtUtf8Boundary(out, kEmailNameKey);
  return out;
}

// strnlen is bounded by the 256 bytes from the name offset to the record end, so a name that fills
// its whole field still ends inside the record.
std::string NameOf(const std::string& record) {
  return std::string(record.c_str() + kNameOffset, strnlen(record.c_str() + kNameOffset,
                                                            kEmailNameRecord - kNameOffset));
}

}  // namespace

bool AddEMailNameIndex(std::string_view account, std::string_view address, std::string_view name) {
  if (!pradlo::IsValidAccountName(account)) return false;
  const std::string key = Cut(address);
  const std::string value = Cut(name);
  // Checked after cutting, so an address or name that starts with NUL counts as empty and nothing
  // is stored.
  if (key.empty() || value.empty()) return false;
  const std::string base = IndexBase(account);
  quibdll::IndexHandle index = quibdll::IndexFileOpen(base, quibdll::IndexAccess::ReadWrite);
  if (!index) {
    const plat::FileError made = quibdll::IndexFileCreate(base, kEmailNameRecord, kEmailNameKey);
    // Exists is accepted, so a file created between the failed open and this create is still
    // opened below.
    if (made != plat::FileError::Ok && made != plat::FileError::Exists) return false;
    index = quibdll::IndexFileOpen(base, quibdll::IndexAccess::ReadWrite);
    if (!index) return false;
  }
  // Lookups take the newest record of a key, so a new name is one insert;
  // a name seen again is not written again, keeping the file small.
  std::string existing;
  if (quibdll::IndexFileFindRecord(*index, key, existing) && NameOf(existing) == value) return true;
  // The record is zero-filled first, so the key and the name need no terminators of their own.
  std::string record(kEmailNameRecord, '\0');
  record.replace(0, key.size(), key);
  record.replace(kNameOffset, value.size(), value);
  return quibdll::IndexFileInsertRecord(*index, record);
}

bool FindEMailNameIndex(std::string_view account, std::string_view address, std::string& name) {
  if (!pradlo::IsValidAccountName(account)) return false;
  const std::string key = Cut(address);
  if (key.empty()) return false;
  // Opened read-only and never created here: a missing index simply means no name.
  quibdll::IndexHandle index = quibdll::IndexFileOpen(IndexBase(account), quibdll::IndexAccess::Read);
  if (!index) return false;
  std::string record;
  if (!quibdll::IndexFileFindRecord(*index, key, record)) return false;
  name = NameOf(record);
  return !name.empty();
}

}  // namespace relay
