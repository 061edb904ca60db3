// orvikr: the gateway's ring-tone converter.
//   orvikr wystrel <in> <out>
// The kinds come from the extensions: in .rtl (RTTTL), .imy (iMelody), .mid
// (MIDI); out .imy, .mid or .nok (Smart Messaging ringing-tone octets, binary;
// the gateway turns them into hexadecimal for the text form itself).
// The output is written to a temporary name beside <out> and renamed over
// it, so the gateway never reads half a tone. Exit codes, as tamblo's: 0
// converted; 1 bad command line; 2 the input could not be read or converted;
// 3 the output could not be written. After 1 nothing is touched; after 2 or
// 3 no output file is left, not even the empty one the caller may have made.
// Every failure prints one line on standard error.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "programs/orvikr/imelody.h"
#include "programs/orvikr/midi.h"
#include "programs/orvikr/nokia_tone.h"
#include "programs/orvikr/rtttl.h"

namespace {

constexpr int64_t kMaxInputOctets = 256 * 1024;

enum class Kind { Unknown, Rtttl, Imelody, Midi, Nokia };

Kind KindOf(std::string_view path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return Kind::Unknown;
  std::string ext;
  for (char c : path.substr(dot + 1)) ext.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  if (ext == "rtl" || ext == "rtttl") return Kind::Rtttl;
  if (ext == "imy") return Kind::Imelody;
  if (ext == "mid" || ext == "midi") return Kind::Midi;
  if (ext == "nok") return Kind::Nokia;
  return Kind::Unknown;
}

int Fail(int code, const std::string& why) {
  std::fprintf(stderr, "orvikr: %s\n", why.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::string_view(argv[1]) != "wystrel")
    return Fail(1, "usage: orvikr wystrel <in.rtl|in.imy|in.mid> <out.imy|out.mid|out.nok>");
  const std::string in_path = argv[2];
  const std::string out_path = argv[3];
  const Kind in_kind = KindOf(in_path);
  const Kind out_kind = KindOf(out_path);
  if (in_kind == Kind::Unknown || in_kind == Kind::Nokia)
    return Fail(1, "input must end in .rtl, .imy or .mid: " + in_path);
  if (out_kind == Kind::Unknown || out_kind == Kind::Rtttl)
    return Fail(1, "output must end in .imy, .mid or .nok: " + out_path);

  // From here on a failure leaves no output file behind.
  auto fail = [&out_path](int code, const std::string& why) {
    plat::RemoveFile(out_path);
    return Fail(code, why);
  };
  const int64_t size = plat::FileSize(in_path);
  if (size < 0) return fail(2, "cannot read " + in_path);
  if (size > kMaxInputOctets) return fail(2, "input larger than " + std::to_string(kMaxInputOctets) + " octets");
  std::string input;
  if (!plat::ReadWholeFile(in_path, input)) return fail(2, "cannot read " + in_path);
  if (static_cast<int64_t>(input.size()) > kMaxInputOctets) return fail(2, "input grew while read");

  orvikr::Tone tone;
  std::string error;
  const char* begin = input.data();
  const char* end = begin + input.size();
  bool parsed = false;
  switch (in_kind) {
    case Kind::Rtttl: parsed = orvikr::ParseRtttl(begin, end, tone, error); break;
    case Kind::Imelody: parsed = orvikr::ParseImelody(begin, end, tone, error); break;
    default:
      parsed = orvikr::ParseMidi(reinterpret_cast<const uint8_t*>(begin),
                                 reinterpret_cast<const uint8_t*>(end), tone, error);
      break;
  }
  if (!parsed) return fail(2, error);

  std::string output;
  switch (out_kind) {
    case Kind::Imelody: output = orvikr::WriteImelody(tone); break;
    case Kind::Midi: output = orvikr::WriteMidi(tone); break;
    default: output = orvikr::WriteNokiaTone(tone); break;
  }
  if (output.empty()) return fail(2, "tone cannot be written in the output format");
  if (!plat::WriteWholeFileAtomic(out_path, output)) return fail(3, "cannot write " + out_path);
  return 0;
}
