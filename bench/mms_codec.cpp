// MMS codec speed: decoding an m-send-req of 20 parts (300 KB) to its header
// file and part files, the MIME and form-data conversions of a 1 MB message,
// and the same for many tiny parts (a multipart keeps at most 1,001), each
// at one size and ten times that size so that a cost growing faster than
// the input shows; and the MIME content of an MM7 submission (a 26 KB
// binary part in base64 and a text part) to WSP, as one request converts
// it. Prints MB/s;
// asserts nothing. Writes its part files under a temporary directory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/digest/base64.h"
#include "common/wsp/wsp_codec.h"
#include "relay/mms/mime_to_wsp.h"
#include "relay/mms/mms_pdu.h"
#include "relay/mms/wsp_mime.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A multipart body of n parts of size bytes each, alternating text and
// binary.
Bytes Body(size_t n, size_t size) {
  Bytes out;
  common::EncodeUintvar(static_cast<uint32_t>(n), out);
  for (size_t i = 0; i < n; ++i) {
    Bytes headers = {static_cast<uint8_t>(i % 2 ? 0x9E : 0x83), 0x8E};
    const std::string name = "part" + std::to_string(i) + (i % 2 ? ".jpg" : ".txt");
    headers.insert(headers.end(), name.begin(), name.end());
    headers.push_back(0);
    common::EncodeUintvar(static_cast<uint32_t>(headers.size()), out);
    common::EncodeUintvar(static_cast<uint32_t>(size), out);
    out.insert(out.end(), headers.begin(), headers.end());
    for (size_t k = 0; k < size; ++k) {
      out.push_back(i % 2 ? static_cast<uint8_t>(k * 31 + i) : static_cast<uint8_t>("Some text, a line.\r\n"[k % 20]));
    }
  }
  return out;
}

Bytes SendReq(size_t n, size_t size) {
  Bytes pdu = {0x8C, 0x80, 0x98, 'T', 0, 0x8D, 0x92, 0x84, 0xA3};
  const Bytes body = Body(n, size);
  pdu.insert(pdu.end(), body.begin(), body.end());
  return pdu;
}

Bytes Entry(size_t n, size_t size) {
  const Bytes body = Body(n, size);
  Bytes out;
  common::EncodeUintvar(1, out);
  common::EncodeUintvar(static_cast<uint32_t>(body.size()), out);
  out.push_back(0xA3);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

double Seconds(const std::function<void()>& run, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void Report(const char* what, size_t bytes, double seconds) {
  std::printf("%-44s %10zu bytes %9.3f ms %9.1f MB/s\n", what, bytes, seconds * 1000, bytes / seconds / 1e6);
}

}  // namespace

int main() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zint-bench-mms";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  int counter = 0;
  for (size_t scale : {1, 10}) {
    const Bytes pdu = SendReq(20 * scale, 15000);
    const double t = Seconds(
        [&] {
          const std::string header = (dir / ("m" + std::to_string(++counter) + ".hdr")).string();
          relay::ParseMMSMessageToFile(pdu, "", "", {}, header, {});
        },
        3);
    Report(scale == 1 ? "decode m-send-req, 20 parts" : "decode m-send-req, 200 parts", pdu.size(), t);
  }
  relay::MimeOptions options;
  uint32_t id = 0;
  options.next_random_id = [&id] { return ++id; };
  struct Shape {
    const char* name;
    size_t parts, size;
  } const shapes[] = {{"1 MB, 20 parts", 20, 50000}, {"10 MB, 200 parts", 200, 50000},
                      {"100 tiny parts", 100, 16}, {"1,000 tiny parts", 1000, 16},
                      {"2,000 tiny parts (1,001 kept)", 2000, 16}};
  for (const Shape& s : shapes) {
    const Bytes entry = Entry(s.parts, s.size);
    relay::MimeOutput out;
    const double mime = Seconds(
        [&] { relay::DecodeWSPMultipartToMIME(entry.data(), entry.data() + entry.size(), "B", options, out); }, 3);
    Report((std::string("MIME ") + s.name).c_str(), entry.size(), mime);
    const double form = Seconds(
        [&] { relay::DecodeWSPMultipartToFormData(entry.data(), entry.data() + entry.size(), "B", options, out); }, 3);
    Report((std::string("form-data ") + s.name).c_str(), entry.size(), form);
  }
  {
    std::string binary(26 * 1024, '\0');
    for (size_t k = 0; k < binary.size(); ++k) binary[k] = static_cast<char>(k * 131 + k / 97);
    const std::string encoded = common::Base64EncodeString(binary);
    std::string content =
        "Content-Type: multipart/related; boundary=\"part\"\r\n\r\n--part\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-ID: <t>\r\n\r\nA line of text.\r\n"
        "--part\r\nContent-Type: image/jpeg\r\nContent-ID: <i>\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n";
    for (size_t at = 0; at < encoded.size(); at += 76) content += encoded.substr(at, 76) + "\r\n";
    content += "--part--\r\n";
    relay::MimeToWspOptions mm7;
    mm7.next_random_id = [&id] { return ++id; };
    relay::WspEntity entity;
    const double t = Seconds([&] { relay::ParseMimeMultipart(content, mm7, entity); }, 2000);
    Report("MM7 content to WSP, base64 part", content.size(), t);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
