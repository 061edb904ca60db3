// The relay's media converters, outside programs started as child processes
// with an argument vector (never through a shell), each waited for at most
// common::kConverterTimeoutMs and killed and reaped after that: ImageMagick's
// identify and convert (ImageBin/ beside quib, else /usr/bin), SoX
// (AudioBin/sox, else /usr/bin/sox) and the AMR converter
// (AudioBin/converter beside quib). Image previews of the delivery engine,
// adaptation for handsets and the conversion of e-mail use them. There is no
// result code: callers test whether the output file exists (GetFileSizeByName).
// Only the image types of ImageCoderOfType and the video types of
// VideoCoderOfType reach ImageMagick, each read with its coder named, so a
// file's content never chooses the decoder.
//
// Files: the output given; ConvertWAVtoAMR makes and removes a temporary
// <8 hex>.wav in <private data>/TEMP/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace relay {

// The full path of each tool, or empty when it is not installed.
std::string ImageToolPath(std::string_view name);  // "identify", "convert"
std::string SoxPath();
std::string AmrConverterPath();

// The ImageMagick coder of an image type the relay converts: "jpeg" for
// image/jpeg (and image/jpg, image/pjpeg), "gif", "png", "bmp" (also
// image/x-bmp, image/x-ms-bmp), "wbmp" for image/vnd.wap.wbmp; empty for any
// other type (any case).
std::string ImageCoderOfType(std::string_view type);

// The ImageMagick coder of a video type whose first frame the relay shows
// as a picture (read through ImageMagick's video delegate, ffmpeg): "mp4"
// for video/mp4, "3gp" for video/3gpp, "3g2" for video/3gpp2, "mpg" for
// video/mpeg, "mov" for video/quicktime; empty for any other type (any case).
std::string VideoCoderOfType(std::string_view type);

// Width and height of the first frame of an image of that type; both 0 when
// unknown or when the type is not one ImageMagick gets.
void GetImageAttributes(const std::string& file, std::string_view type, uint32_t& width,
                        uint32_t& height);

// Converts the first frame of input (of input_type) to output (of
// output_type): "-resize WxH" when width and height are both set, and then
// "-monochrome" when colour is false (never without a size). Nothing runs
// when either type is not one ImageMagick gets.
void ConvertImage(const std::string& input, std::string_view input_type, const std::string& output,
                  std::string_view output_type, bool colour, uint32_t width, uint32_t height);
// The first frame of a video of input_type as a JPEG picture, resized to
// width by height; nothing runs when the type has no VideoCoderOfType.
void ConvertVideoFrame(const std::string& input, std::string_view input_type, const std::string& output,
                       uint32_t width, uint32_t height);

// WAV to AMR-NB at 10.2 kbit/s: SoX first makes 8 kHz mono 16-bit signed
// samples in a temporary file (the input itself when SoX is missing or
// wrote nothing), then the AMR converter writes output.
void ConvertWAVtoAMR(const std::string& wav, const std::string& amr);
// AMR-NB to 8 kHz mono 16-bit WAV with the AMR converter.
void ConvertAMRtoWAV(const std::string& amr, const std::string& wav);

// Low 32 bits of the size of the file at path, or of the first file that
// matches the name pattern ("*", "?") in its directory; 0 when none exists.
uint32_t GetFileSizeByName(const std::string& path);

// [QUIB] ImagePreviewWidth and ImagePreviewHeight; 0 or not a number give 80.
uint32_t GetImagePreviewWidth();
uint32_t GetImagePreviewHeight();

}  // namespace relay
