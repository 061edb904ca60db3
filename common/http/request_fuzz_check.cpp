// The request-framing fuzz checks. See the header.
#include "common/http/request_fuzz_check.h"

#include "common/http/request_scan.h"
#include "common/runtime/http_response.h"

namespace common {
namespace {

struct Outcome {
  bool done = false;
  bool error = false;
  size_t end = 0;
};

// The chunked body after header_length, fed as the buffer grows to each cut
// in turn (the last cut is the whole).
Outcome ScanChunks(std::string_view data, size_t header_length, size_t cut1, size_t cut2) {
  ChunkedBodyScan scan(header_length);
  Outcome out;
  for (size_t cut : {cut1, cut2, data.size()}) {
    if (cut < header_length || cut > data.size()) continue;
    out.done = scan.Complete(data.substr(0, cut), out.error);
    if (out.done) {
      out.end = scan.end();
      break;
    }
  }
  return out;
}

}  // namespace

std::string CheckRequestFraming(std::string_view data) {
  std::string whole(data);
  HttpRequestScan scan;
  scan.Complete(whole);
  const size_t header = scan.header_length();
  if (header > whole.size()) return "header length past the buffer";
  // Byte by byte, the scan gives the header length of the whole.
  std::string grown;
  HttpRequestScan pieces;
  for (char c : data) {
    grown.push_back(c);
    pieces.Complete(grown);
    if (pieces.header_length() != 0) break;
  }
  if (pieces.header_length() != header) return "pieces give another header length";
  if (header == 0) return "";

  const Outcome at_once = ScanChunks(whole, header, whole.size(), whole.size());
  const size_t cut1 = header + (whole.size() - header) / 3;
  const size_t cut2 = header + 2 * (whole.size() - header) / 3;
  const Outcome in_pieces = ScanChunks(whole, header, cut1, cut2);
  if (at_once.done && !at_once.error && at_once.end > whole.size()) return "chunk end past the buffer";
  // Pieces may find a fault or the end earlier, never a different end.
  if (at_once.done && !at_once.error && in_pieces.done && !in_pieces.error &&
      in_pieces.end != at_once.end) {
    return "pieces give another chunk end";
  }
  if (at_once.done && !at_once.error) {
    std::string message(whole.substr(0, at_once.end));
    bool error = false;
    const size_t before = message.size();
    HttpChunkStrip(message, header, error);
    if (error) return "strip refuses what the scan accepted";
    if (message.size() > before) return "stripping made the message longer";
  }
  return "";
}

}  // namespace common
