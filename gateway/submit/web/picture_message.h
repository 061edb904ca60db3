// The picture kind of the web submission (a request with
// "PictureMessageDataText", "PictureMessageDataFile" or
// "PictureMessageDataURL"): an image sent as an MMS "Picture Delivery" (the
// default), as EMS variable pictures (IEI 12) or as a Nokia smart messaging
// picture message (binary SMS to port 0x158A). The SMS forms measure the
// image and turn it into a monochrome OTA bitmap with ImageMagick
// (gateway/wap/media_converters.h).
//
// Files: the image and its .otb in the request's own directory
// <private data>/TEMP/<8 hex>/, which the connection removes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/submit/web/ring_tone_forms.h"
#include "gateway/submit/web/segmentation.h"

namespace gw {

struct WebContext;
class RequestParameters;
struct WebSubmission;
struct SubmissionFiles;

enum class ImageType { kNone, kJpeg, kGif, kPng, kBmp };

// The type of image data by its first bytes, and its file extension.
ImageType DetectImageType(std::string_view data);
const char* ImageExtension(ImageType type);

// The EMS variable-picture segments of an OTA bitmap file otb (header
// included) of width x height pixels with the UTF-8 text (may be empty).
// nullptr on success, else the failure text.
const char* EmsPictureSegments(std::string_view otb, uint32_t width, uint32_t height,
                               std::string_view text, const SmartMessageSplit& split,
                               std::vector<MessageSegment>& out);

// The Nokia picture message body: version "0", the text item (Latin 8-bit
// when the text has no other characters, else UCS-2; an empty item without
// text), then the bitmap item with the whole OTA bitmap file.
std::string NokiaPictureBody(std::string_view text, std::string_view otb);

// The branch. Replies itself on refusal or failure; on success fills
// context.submit_info.
void ProcessPictureMessage(WebContext& context, const RequestParameters& request,
                           const WebSubmission& submission, SubmissionFiles base);

}  // namespace gw
