// The picture kind.
#include "gateway/submit/web/picture_message.h"

#include <cstdio>

#include "common/strings/strings.h"
#include "common/strings/utf8.h"
#include "common/text/code_pages.h"
#include "common/text/gsm7.h"
#include "common/text/text_convert.h"
#include "gateway/core/debug_log.h"
#include "gateway/submit/push/push_delivery.h"
#include "gateway/submit/web/multipart.h"
#include "gateway/submit/web/ring_tone.h"
#include "gateway/submit/web/special_input.h"
#include "gateway/submit/web/submission.h"
#include "gateway/submit/web/submission_params.h"
#include "gateway/submit/web/submission_writer.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/web_request.h"
#include "gateway/wap/media_converters.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace gw {
namespace {

// Log tag shared with the connection code.
constexpr char kTag[] = "ThreadProcessConnection";
constexpr char kConversionFailed[] = "Picture conversion failed";
constexpr char kSizeError[] = "Picture conversion failed - size error";
constexpr char kNotMultipleOf8[] =
    "Picture images must have a width size that is a multiple of 8 (example: 8, 16, 24, 32, "
    "40, etc.)";
constexpr char kTooWideWithText[] =
    "Picture is too large (wide) for selected output format with included text";
constexpr char kTooWide[] = "Picture is too large (wide) for selected output format";
constexpr char kTooLarge[] = "Picture is too large for selected output format";
constexpr uint16_t kPicturePort = 0x158A;
constexpr size_t kMaxUcs2Hex = 276;
// Caps how many septets Utf8ToGsm produces for the text of the first EMS segment.
constexpr size_t kMaxSeptets = 140;
constexpr size_t kMaxSmsOctets = 140;

// Only the low byte is printed, so 0x1A3 gives "A3".
std::string Hex2(unsigned value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

// Writes the low 16 bits, high byte first: 300 gives the bytes 0x01 0x2C.
void AppendBigEndian16(std::string& out, size_t value) {
  out += static_cast<char>((value >> 8) & 0xFF);
  out += static_cast<char>(value & 0xFF);
}

}  // namespace

// Data shorter than a signature yields a shorter substring, so it never matches.
ImageType DetectImageType(std::string_view data) {
  auto starts = [&](std::string_view magic) { return data.substr(0, magic.size()) == magic; };
  if (starts("\xFF\xD8\xFF")) return ImageType::kJpeg;
  if (starts("GIF")) return ImageType::kGif;
  if (starts("\x89PNG")) return ImageType::kPng;
  if (starts("BM")) return ImageType::kBmp;
  return ImageType::kNone;
}

const char* ImageExtension(ImageType type) {
  switch (type) {
    case ImageType::kJpeg: return ".jpg";
    case ImageType::kGif: return ".gif";
    case ImageType::kPng: return ".png";
    case ImageType::kBmp: return ".bmp";
    case ImageType::kNone: break;
  }
  return "";
}

const char* EmsPictureSegments(std::string_view otb, uint32_t width, uint32_t height,
                               std::string_view text, const SmartMessageSplit& split,
                               std::vector<MessageSegment>& out) {
  out.clear();
  // The assumed OTA bitmap header is 6 bytes when either dimension exceeds 255, otherwise 4.
  const size_t header = width > 255 || height > 255 ? 6 : 4;
  const size_t columns = width / 8;
  // The bitmap after the header must hold exactly width/8 bytes per row; for example 72x28 needs 4
  // + 9*28 = 256 bytes. A zero dimension is refused.
  if (otb.size() < header || width == 0 || height == 0 || otb.size() - header != columns * height)
    return kSizeError;
  const std::string_view bitmap = otb.substr(header);

  // Text that Unicode encoding requires is sent as UCS-2 code values; otherwise it is converted to
  // GSM septets. Empty text gives neither.
  const bool ucs2 = !text.empty() && common::UTF8StringRequiresUnicodeEncoding(text);
  const std::u16string units = ucs2 ? common::Utf8ToCodeValues(text) : std::u16string();
  const common::Septets septets = ucs2 || text.empty() ? common::Septets()
                                                        : common::Utf8ToGsm(text, kMaxSeptets);
  // Packed septets take 7 bits each, so 10 septets occupy (70+7)/8 = 9 octets.
  const size_t text_octets = ucs2 ? 2 * units.size() : (septets.size() * 7 + 7) / 8;
  // The first segment has to hold the text plus at least one column, which is height octets.
  if (text_octets + height > 126) return kTooWideWithText;

  // With 8-bit concatenation references the concat element is one octet shorter, and that octet
  // goes to the bitmap.
  const size_t extra = split.concat_ref_16bit ? 0 : 1;
  size_t first_columns = columns;
  size_t later_columns = columns;
  size_t count = 1;
  // Example: 72x28 with no text gives 252 bitmap bytes, more than 134, so the image is split. With
  // 8-bit references the first strip is (125+1)/28 = 4 columns, later strips are 129/28 = 4, and
  // count = 1 + (9-4+3)/4 = 3, giving strips of 4, 4 and 1 columns.
  if (text_octets + bitmap.size() > 134) {
    first_columns = (125 - text_octets + extra) / height;
    later_columns = (128 + extra) / height;
    if (first_columns == 0 || later_columns == 0) return kTooWide;
    first_columns = std::min(first_columns, columns);
    count = 1 + (columns - first_columns + later_columns - 1) / later_columns;
    if (count > split.max_segments) return kTooLarge;
  }

  size_t column = 0;
  for (size_t n = 1; n <= count; ++n) {
    // The last strip takes whatever columns remain, so it can be narrower than later_columns.
    const size_t strip = std::min(n == 1 ? first_columns : later_columns, columns - column);
    std::string elements;
    if (count > 1) {
      char concat[24];
      // Each segment of a split image gets a concat element with the shared reference, the segment
      // count and its own 1-based number.
      if (split.concat_ref_16bit) {
        std::snprintf(concat, sizeof concat, "0804%04X%02X%02X", split.reference,
                      static_cast<unsigned>(count), static_cast<unsigned>(n));
      } else {
        std::snprintf(concat, sizeof concat, "0003%02X%02X%02X", split.reference,
                      static_cast<unsigned>(count), static_cast<unsigned>(n));
      }
      elements += concat;
      // Only the first segment also carries a "13" element holding the count.
      if (n == 1) elements += "1301" + Hex2(static_cast<unsigned>(count));
    }
    // The picture element's length counts the three octets written after it (a zero, the strip
    // width in bytes and the height) plus strip*height bitmap bytes.
    elements += "12" + Hex2(static_cast<unsigned>(strip * height + 3)) + "00" +
                Hex2(static_cast<unsigned>(strip)) + Hex2(height);
    std::string bytes;
    // Takes the strip's columns from each row, so every segment holds a vertical slice of the
    // image.
    for (size_t row = 0; row < height; ++row) {
      bytes += bitmap.substr(row * columns + column, strip);
    }
    elements += common::HexOfBytes(bytes);
    column += strip;

    MessageSegment segment;
    // The UDH starts with its own length in octets, which is the hex length divided by 2.
    segment.udh = Hex2(static_cast<unsigned>(elements.size() / 2)) + elements;
    segment.binary = true;
    segment.always_pid_dcs = true;
    segment.dcs = split.dcs;
    // Only the first segment carries text; later segments keep the configured binary DCS.
    if (n == 1 && ucs2) {
      segment.dcs = 0x08;
      for (char16_t v : units) {
        // UCS-2 units are added only while the UDH and data hex stay within kMaxUcs2Hex, so long
        // text is cut off rather than refused.
        if (segment.udh.size() + segment.data.size() + 4 > kMaxUcs2Hex) break;
        char unit[8];
        std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(v));
        segment.data += unit;
      }
    } else if (n == 1 && !septets.empty()) {
      segment.dcs = 0x00;
      const size_t udh_octets = segment.udh.size() / 2;
      // Fill bits bring the septets to a septet boundary after the UDH. With a 40-octet UDH, fill
      // is (7-5)%7 = 2 and room is (100*8-2)/7 = 114 septets.
      const size_t fill = (7 - udh_octets % 7) % 7;
      const size_t room = udh_octets < kMaxSmsOctets
                              ? ((kMaxSmsOctets - udh_octets) * 8 - fill) / 7
                              : 0;
      common::Septets fitted(septets.begin(),
                             septets.begin() + std::min(septets.size(), room));
      // A trailing escape septet is dropped so that it is not separated from the character it
      // escapes.
      if (!fitted.empty() && fitted.back() == common::kGsmEscape) fitted.pop_back();
      segment.data = common::PackSeptetsHex(fitted, udh_octets);
    }
    out.push_back(std::move(segment));
  }
  return nullptr;
}

// Example: text "Hi" gives "0", 0x00, 0x00 0x02, "Hi", then 0x02, the 16-bit OTB length and the
// OTB bytes.
std::string NokiaPictureBody(std::string_view text, std::string_view otb) {
  std::string body = "0";
  std::string latin(text);
  std::string back;
  // The 8-bit item is used only when converting to Windows-1252 and back reproduces the exact
  // UTF-8 text; otherwise the text goes as big-endian UCS-2 with its length in bytes.
  bool eight_bit = common::Utf8ToWindows1252(latin);
  if (eight_bit) {
    back = latin;
    eight_bit = common::Windows1252ToUtf8(back) && back == text;
  }
  if (eight_bit) {
    body += '\0';
    AppendBigEndian16(body, latin.size());
    body += latin;
  } else {
    const std::u16string units = common::Utf8ToCodeValues(text);
    body += '\x01';
    AppendBigEndian16(body, units.size() * 2);
    for (char16_t v : units) AppendBigEndian16(body, v);
  }
  body += '\x02';
  AppendBigEndian16(body, otb.size());
  body += otb;
  return body;
}

void ProcessPictureMessage(WebContext& context, const RequestParameters& request,
                           const WebSubmission& submission, SubmissionFiles base) {
  SpecialInput input;
  const InputStatus read = ReadSpecialInput(request, "PictureMessageDataText",
                                            "PictureMessageDataFile", "PictureMessageDataURL", input);
  if (read == InputStatus::BadFile) {
    RefuseParameter(context, "Invalid format for PictureMessageDataFile (a file of TEMP only).");
    return;
  }
  std::string data = std::move(input.data);
  // Data that starts with one of these hex texts is treated as hex-encoded and decoded before the
  // type is detected; the check ignores case.
  for (const char* hex : {"FFD8FF", "474946", "89504E47", "424D"}) {
    if (common::StartsWithNoCase(data, hex)) {
      data = DecodeHexText(data);
      break;
    }
  }
  const ImageType type = DetectImageType(data);
  // Missing input and unrecognised image bytes are refused the same way.
  if (read == InputStatus::None || type == ImageType::kNone) {
    DebugLog(kTag, "Unable to determine format of image data");
    Reply(context, HeadedErrorPage(context.browser, "400 Bad Request", "Invalid Ring Tone Data",
                                   "Error:  Unable to determine format of image data", ""));
    return;
  }
  std::string out_value, text;
  request.Get("PictureMessageOut", out_value);
  // The submission's parameters refused a text that does not fit.
  ReadRequestText(request, "Text", submission.code_page, text);
  // "Nokia" is tested first, and any value that starts with neither prefix falls through to MMS
  // delivery.
  const bool nokia = common::StartsWithNoCase(out_value, "Nokia");
  const bool ems = !nokia && common::StartsWithNoCase(out_value, "EMS");
  const std::string file = MmsPartFileName(input.name, "picture", ImageExtension(type));

  if (!nokia && !ems) {
    if (!HandOverAsMms(context, request, submission, base, data, file,
                       "Picture Delivery", text)) {
      Reply(context, ConversionFailurePage(context.browser, "Image conversion failed"));
    }
    return;
  }

  // The SMS forms: measure, then a monochrome OTA bitmap.
  const std::string temp = pradlo::GetPrivateDataDirectory() + "TEMP/";
  std::string otb;
  uint32_t width = 0, height = 0;
  const char* failure = nullptr;
  // The image has to be written into the request's own directory so ImageMagick can measure and
  // convert it; the connection removes that directory afterwards.
  if (RequestDirectoryName(temp, context.upload_dir).empty() ||
      !plat::WriteWholeFileAtomic(context.upload_dir + file, data)) {
    failure = kConversionFailed;
  } else {
    GetImageAttributes(context.upload_dir + file, width, height);
    // A width that is not a multiple of 8 is refused before conversion, because the bitmap is cut
    // into whole bytes per row.
    if (width == 0 || width % 8 != 0) {
      failure = kNotMultipleOf8;
    } else {
      // The .otb file replaces the extension of the saved file, so "photo.jpg" becomes "photo.otb"
      // in the same directory.
      const std::string otb_path = context.upload_dir + file.substr(0, file.rfind('.')) + ".otb";
      ConvertImage(context.upload_dir + file, otb_path, false, 0, 0);
      if (!plat::ReadWholeFile(otb_path, otb) || otb.empty()) failure = kConversionFailed;
    }
  }

  const SmartMessageSplit split = CurrentSmartMessageSplit();
  std::vector<MessageSegment> segments;
  // EMS builds its own segments; the Nokia form hex-encodes the body and splits it as a push to
  // the picture port in both directions.
  if (failure == nullptr && ems) {
    failure = EmsPictureSegments(otb, width, height, text, split, segments);
  } else if (failure == nullptr) {
    PushSplitSettings ports;
    ports.ports = PushPorts{kPicturePort, kPicturePort};
    ports.concat_ref_16bit = split.concat_ref_16bit;
    ports.dcs = split.dcs;
    if (!SplitPush(common::HexOfBytes(NokiaPictureBody(text, otb)), split.reference, ports,
                   segments) ||
        segments.size() > split.max_segments) {
      failure = kTooLarge;
    }
  }
  if (failure != nullptr) {
    DebugLog(kTag, failure);
    Reply(context, ConversionFailurePage(context.browser, failure));
    return;
  }

  SegmentedMessage message;
  message.segments = std::move(segments);
  message.log_kind = "PictureMessage";
  message.user_log_kind = "PictureMessaage";  // so spelled: operators parse the log
  SubmitSegments(context, std::move(base), std::move(message));
}

}  // namespace gw
