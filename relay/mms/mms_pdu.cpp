// MMS PDU to header file and part files; see mms_pdu.h.
#include "relay/mms/mms_pdu.h"

#include <cctype>

#include "common/mime/mime_names.h"
#include "common/strings/strings.h"
#include "common/wsp/wsp_codec.h"
#include "platform/file.h"
#include "relay/mms/wsp_lookup.h"

namespace relay {
namespace {

// Bytes that belong to the id after "cid:". The scan stops at the first other byte, such as a
// quote, space or '>'. The cast keeps std::isalnum from getting a negative value. Bytes from 0x80
// up are taken so that a UTF-8 id is read whole.
bool IsIdChar(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return std::isalnum(b) || b >= 0x80 || std::string_view("-._~!$&*+=@%/:#").find(c) != std::string_view::npos;
}

}  // namespace

// Forwards to the shared decoder and passes the relay's WspContentTypeName as the table that names
// content types.
void DecodeMmsPdu(const uint8_t* pos, const uint8_t* end, const common::MmsHeaderOptions& options, MmsPdu& pdu) {
  common::DecodeMmsPdu(pos, end, options, pdu, WspContentTypeName);
}

// Builds the result in a second string. The text between references is copied as is, and each
// reference becomes either its file name or itself unchanged. The id runs over every IsIdChar
// byte, so in "cid:img10\"" the reference is "cid:img10". That whole string is compared with each
// pair, so the pair "cid:img1" cannot match a prefix. When two pairs match, the first one wins.
size_t RewriteSmilReferences(std::string& smil, const std::vector<std::pair<std::string, std::string>>& cids,
                             std::vector<size_t>* used) {
  size_t count = 0;
  // The vector is sized only when used is given. Every replaced[i] access is guarded by the same
  // null check.
  std::vector<bool> replaced(used != nullptr ? cids.size() : 0, false);
  std::string out;
  out.reserve(smil.size());
  size_t pos = 0;
  while (pos < smil.size()) {
    const size_t at = common::FindToken(smil, "cid:", pos);
    if (at == common::kNone) break;
    // Starts after the four bytes of "cid:". A bare "cid:" gives an empty id, and pos still moves
    // forward by 4, so the loop always makes progress.
    size_t id_end = at + 4;
    while (id_end < smil.size() && IsIdChar(smil[id_end])) ++id_end;
    const std::string_view reference(smil.data() + at, id_end - at);
    const std::string* file = nullptr;
    for (size_t i = 0; i < cids.size(); ++i) {
      if (common::EqualsNoCase(reference, cids[i].first)) {
        file = &cids[i].second;
        if (used != nullptr) replaced[i] = true;
        break;
      }
    }
    out.append(smil, pos, at - pos);
    if (file != nullptr) {
      out += *file;
      ++count;
    } else {
      // An unknown reference is copied back unchanged.
      out.append(reference);
    }
    pos = id_end;
  }
  // Copies the text after the last reference, or the whole input when it has none.
  out.append(smil, pos, std::string::npos);
  smil.swap(out);
  // Each index appears once and in ascending order, even when its pair replaced several
  // references.
  if (used != nullptr) {
    used->clear();
    for (size_t i = 0; i < replaced.size(); ++i) {
      if (replaced[i]) used->push_back(i);
    }
  }
  return count;
}

// Example: "/spool/m1.hdr" gives "/spool/m1". A dot before the last slash ("a.b/hdr") or no dot
// gives "<path>.parts". A dot right after the slash ("/x/.hdr") also gives "<path>.parts". This
// holds with no slash at all, because npos + 1 is 0, so ".hdr" gives ".hdr.parts". Without this
// rule the directory name would end in a bare "/".
std::string PartDirectory(const std::string& header_path) {
  const size_t slash = header_path.rfind('/');
  const size_t dot = header_path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) {
    return header_path + ".parts";
  }
  return header_path.substr(0, dot);
}

// Order: the PDU is decoded, the header text is built in memory while the part files are created,
// and the header file is written last. Then SMIL parts are rewritten. A location line is added
// only after its part file was written in full.
bool ParseMMSMessageToFile(std::span<const uint8_t> bytes, std::string_view account, std::string_view sender,
                           const std::vector<std::string>& recipients, const std::string& header_path,
                           const ParseOptions& options) {
  auto log = [&](const std::string& line) {
    if (options.debug_log) options.debug_log(line);
  };
  const auto extension = options.extension ? options.extension : [](std::string_view type) {
    return common::GetExtensionForContentType(type);
  };
  common::MmsHeaderOptions header_options;
  // A caller's recipients or sender replace the PDU's own address lines, so the header holds one
  // set.
  header_options.skip_recipients = !recipients.empty();
  header_options.skip_from = !sender.empty();
  MmsPdu pdu;
  DecodeMmsPdu(bytes.data(), bytes.data() + bytes.size(), header_options, pdu);

  std::string text;
  auto add = [&](const std::string& line) { text += line + "\r\n"; };
  // BlankControlBytes keeps caller text on a single header line. The tests expect "a\rb" to become
  // "a b".
  if (!account.empty()) add("X-ZintMMS-Received-From-VASP: " + common::BlankControlBytes(account));
  if (!sender.empty()) {
    std::string from = common::BlankControlBytes(sender);
    // A bare number gets a type suffix, so "+4917099" becomes "+4917099/TYPE=PLMN". An address
    // containing '@' or an explicit "/TYPE=" is left alone.
    if (from.find('@') == std::string::npos && common::FindNoCase(from, "/TYPE=") == common::kNone) {
      from += "/TYPE=PLMN";
    }
    add("From: " + from);
  }
  for (const std::string& r : recipients) {
    const std::string line = common::BlankControlBytes(r);
    bool prefixed = false;
    // A recipient that already carries a field prefix is written unchanged. Example: "CC:+4917011"
    // stays as it is, while "+4917022" becomes "To: +4917022".
    for (std::string_view p : {"TO:", "CC:", "BCC:", "D-TO:", "D-CC:"}) prefixed = prefixed || common::StartsWithNoCase(line, p);
    add(prefixed ? line : "To: " + line);
  }
  // Reserved headers the decoder dropped are only logged; they never reach the header file.
  for (const std::string& name : pdu.headers.dropped) log("Dropped reserved header " + name);
  for (const std::string& line : pdu.headers.lines) add(line);

  const std::string dir = PartDirectory(header_path);
  const size_t slash = dir.rfind('/');
  // Location lines name the part relative to the header file's directory, e.g. "send/s.smil".
  const std::string dir_name = slash == std::string::npos ? dir : dir.substr(slash + 1);
  std::vector<std::pair<std::string, std::string>> cids;
  std::vector<std::string> smil_files;
  // A failure here is only logged. Each part then fails at CreateUniqueFile and is skipped with
  // its own log line.
  if (!pdu.parts.empty() && !plat::CreateDirectoryPath(dir + "/")) {
    log("Cannot create part directory " + dir);
  }
  for (const MmsPart& part : pdu.parts) {
    const std::string n = std::to_string(part.number);
    if (!part.name_parameter.empty()) {
      log("body part #" + n + " name = " + common::BlankControlBytes(part.name_parameter));
    }
    if (!part.charset.empty()) log("body part #" + n + " charset = " + part.charset);
    log("body part #" + n + " Content-Type = " + part.content_type);
    if (!part.content_location.empty()) {
      log("body part #" + n + " Content-location = " +
          common::BlankControlBytes(part.content_location));
    }
    // CreateUniqueFile leaves in name the name it really created. In the tests a second
    // "hello.txt" becomes "hello1.txt".
    std::string name = PartFileName(part, extension);
    plat::File file;
    if (common::CreateUniqueFile(dir, name, file) != plat::FileError::Ok ||
        !file.Write(part.data.data(), part.data.size())) {
      log("Cannot create part file " + dir + "/" + name);
      continue;
    }
    file.Close();
    std::string location = "X-ZintMMS-Content-Location: " + dir_name + "/" + name + ";" + part.content_type;
    if (!part.charset.empty()) location += ";charset=" + part.charset;
    add(location);
    std::string id = common::BlankControlBytes(part.content_id);
    if (!id.empty() && !common::EqualsNoCase(id, name)) add("X-ZintMMS-Content-ID: " + id);
    for (const std::string& x : part.x_headers) add("X-ZintMMS-Content-Header: " + x);
    // The Content-ID line above keeps the id as decoded, while the cid key is stripped. In the
    // tests "<img1>" becomes the key "cid:img1". kMaxContentIds bounds the list that
    // RewriteSmilReferences scans for every reference.
    common::StripQuotes(id);
    if (!id.empty() && !common::EqualsNoCase(id, name) && cids.size() < kMaxContentIds) {
      cids.emplace_back("cid:" + id, name);
      log("cid:" + id + "=" + name);
    }
    if (common::StartsWithNoCase(part.content_type, "application/smil")) smil_files.push_back(name);
  }
  // The header is written only after every part file. When it fails, the part files stay and the
  // SMIL parts are not rewritten.
  if (!plat::WriteWholeFileAtomic(header_path, text)) {
    log("Cannot write " + header_path);
    return false;
  }
  if (cids.empty()) return true;
  for (const std::string& name : smil_files) {
    // Only files created above, by plain names inside the part directory.
    const std::string path = dir + "/" + name;
    std::string smil;
    if (!plat::ReadWholeFile(path, smil)) continue;
    std::vector<size_t> used;
    // A SMIL file is rewritten only when it replaced something. The result of the write is not
    // checked.
    if (RewriteSmilReferences(smil, cids, &used) > 0) {
      for (size_t i : used) log("Replaced cid reference in SMIL file:  " + cids[i].first + "=" + cids[i].second);
      plat::WriteWholeFileAtomic(path, smil);
    }
  }
  return true;
}

}  // namespace relay
