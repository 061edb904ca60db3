// converter, the AMR audio converter the relay starts for handsets that take
// AMR-NB but not WAV, or the other way round:
//
//   converter wav2amr <in.wav> <out.amr> <mode>   (mode MR475 .. MR122)
//   converter amr2wav <in.amr> <out.wav>
//
// WAV files are RIFF/WAVE with 16-bit PCM, mono, at 8000 Hz (the relay
// makes them so with SoX first); AMR files are single-channel AMR-NB in the
// storage format of RFC 4867 ("#!AMR\n", then frames each led by its table
// of contents octet). The codec is the system's libopencore-amrnb.
//
// Exit codes: 0 written; 1 usage; 2 the input cannot be used; 3 the output
// cannot be written. On failure one line goes to stderr and no output
// exists: it is written under a temporary name and renamed into place.
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitInput = 2;
constexpr int kExitOutput = 3;

constexpr int kSampleRate = 8000;
constexpr size_t kFrameSamples = 160;  // 20 ms
constexpr char kAmrMagic[] = "#!AMR\n";
// Speech bytes of each frame type (0..15), without the header octet.
constexpr int kFrameBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
// Longest input read: an hour of 8 kHz 16-bit audio and then some.
constexpr int64_t kMaxInputBytes = 64 * 1024 * 1024;

int Fail(int code, const std::string& message) {
  fprintf(stderr, "converter: %s\n", message.c_str());
  return code;
}

uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}
void PutLe16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

// The samples of a 16-bit mono 8 kHz PCM WAV file; false with why set.
bool ReadWav(const std::string& bytes, std::vector<int16_t>& samples, std::string& why) {
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    why = "not a RIFF/WAVE file";
    return false;
  }
  bool have_format = false;
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const std::string id = bytes.substr(pos, 4);
    const uint64_t size = Le32(bytes, pos + 4);
    const size_t body = pos + 8;
    const size_t available = bytes.size() - body;
    if (id == "fmt ") {
      if (size < 16 || available < 16) break;
      const uint16_t format = Le16(bytes, body);
      const uint16_t channels = Le16(bytes, body + 2);
      const uint32_t rate = Le32(bytes, body + 4);
      const uint16_t bits = Le16(bytes, body + 14);
      // 0xFFFE: WAVE_FORMAT_EXTENSIBLE, as SoX writes some PCM files.
      if ((format != 1 && format != 0xFFFE) || channels != 1 || rate != kSampleRate || bits != 16) {
        why = "not 16-bit mono PCM at 8000 Hz (format " + std::to_string(format) + ", " +
              std::to_string(channels) + " channels, " + std::to_string(rate) + " Hz, " +
              std::to_string(bits) + " bits)";
        return false;
      }
      have_format = true;
    } else if (id == "data") {
      if (!have_format) break;
      // A length past the end (a stream whose writer never came back to fill
      // it in) takes what is there.
      const size_t length = static_cast<size_t>(std::min<uint64_t>(size, available)) & ~size_t{1};
      samples.resize(length / 2);
      for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(Le16(bytes, body + 2 * i));
      }
      return true;
    }
    if (size > available) break;
    pos = body + static_cast<size_t>(size) + (size & 1);
  }
  why = have_format ? "no data chunk" : "no usable fmt chunk";
  return false;
}

std::string WavBytes(const std::vector<int16_t>& samples) {
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * 2);
  std::string out = "RIFF";
  PutLe32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  PutLe32(out, 16);
  PutLe16(out, 1);
  PutLe16(out, 1);
  PutLe32(out, kSampleRate);
  PutLe32(out, kSampleRate * 2);
  PutLe16(out, 2);
  PutLe16(out, 16);
  out += "data";
  PutLe32(out, data_bytes);
  out.reserve(out.size() + data_bytes);
  for (int16_t s : samples) PutLe16(out, static_cast<uint16_t>(s));
  return out;
}

bool ModeOf(std::string_view name, Mode& mode) {
  static constexpr struct {
    const char* name;
    Mode mode;
  } kModes[] = {{"MR475", MR475}, {"MR515", MR515}, {"MR59", MR59},   {"MR67", MR67},
                {"MR74", MR74},   {"MR795", MR795}, {"MR102", MR102}, {"MR122", MR122}};
  for (const auto& m : kModes) {
    if (name == m.name) {
      mode = m.mode;
      return true;
    }
  }
  return false;
}

bool ReadInput(const std::string& path, std::string& bytes, std::string& why) {
  const int64_t size = plat::FileSize(path);
  if (size < 0 || plat::DirectoryExists(path)) {
    why = "no input file " + path;
    return false;
  }
  if (size > kMaxInputBytes) {
    why = "input file " + path + " is too large";
    return false;
  }
  if (!plat::ReadWholeFile(path, bytes)) {
    why = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

int WavToAmr(const std::string& in, const std::string& out, Mode mode) {
  std::string bytes, why;
  std::vector<int16_t> samples;
  if (!ReadInput(in, bytes, why)) return Fail(kExitInput, why);
  if (!ReadWav(bytes, samples, why)) return Fail(kExitInput, in + ": " + why);
  void* encoder = Encoder_Interface_init(0);
  if (encoder == nullptr) return Fail(kExitOutput, "no AMR encoder");
  std::string amr = kAmrMagic;
  // The last frame is filled up with silence.
  samples.resize((samples.size() + kFrameSamples - 1) / kFrameSamples * kFrameSamples, 0);
  unsigned char frame[64];
  for (size_t at = 0; at < samples.size(); at += kFrameSamples) {
    const int n = Encoder_Interface_Encode(encoder, mode, &samples[at], frame, 0);
    if (n > 0) amr.append(reinterpret_cast<const char*>(frame), static_cast<size_t>(n));
  }
  Encoder_Interface_exit(encoder);
  if (!plat::WriteWholeFileAtomic(out, amr)) {
    return Fail(kExitOutput, "cannot write " + out + ": " + strerror(errno));
  }
  return kExitOk;
}

int AmrToWav(const std::string& in, const std::string& out) {
  std::string bytes, why;
  if (!ReadInput(in, bytes, why)) return Fail(kExitInput, why);
  const size_t magic = sizeof kAmrMagic - 1;
  if (bytes.compare(0, magic, kAmrMagic) != 0) return Fail(kExitInput, in + ": not an AMR-NB file");
  void* decoder = Decoder_Interface_init();
  if (decoder == nullptr) return Fail(kExitOutput, "no AMR decoder");
  std::vector<int16_t> samples;
  size_t pos = magic;
  bool cut = false;
  while (pos < bytes.size()) {
    const uint8_t header = static_cast<uint8_t>(bytes[pos]);
    const size_t size = 1 + static_cast<size_t>(kFrameBytes[header >> 3 & 0x0F]);
    if (pos + size > bytes.size()) {
      cut = true;
      break;
    }
    int16_t pcm[kFrameSamples];
    Decoder_Interface_Decode(decoder, reinterpret_cast<const unsigned char*>(&bytes[pos]), pcm, 0);
    samples.insert(samples.end(), pcm, pcm + kFrameSamples);
    pos += size;
  }
  Decoder_Interface_exit(decoder);
  if (cut) fprintf(stderr, "converter: %s: last frame cut short, left out\n", in.c_str());
  if (!plat::WriteWholeFileAtomic(out, WavBytes(samples))) {
    return Fail(kExitOutput, "cannot write " + out + ": " + strerror(errno));
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: converter wav2amr <in.wav> <out.amr> <mode> | converter amr2wav <in.amr> <out.wav>";
  if (argc < 4) return Fail(kExitUsage, usage);
  const std::string command = argv[1];
  const std::string in = argv[2], out = argv[3];
  if (in.empty() || out.empty() || in == out) return Fail(kExitUsage, usage);
  if (command == "wav2amr" && argc == 5) {
    Mode mode;
    if (!ModeOf(argv[4], mode)) return Fail(kExitUsage, std::string("unknown mode ") + argv[4]);
    return WavToAmr(in, out, mode);
  }
  if (command == "amr2wav" && argc == 4) return AmrToWav(in, out);
  return Fail(kExitUsage, usage);
}
