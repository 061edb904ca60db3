// Socket input and output of web connections.
#include "gateway/submit/web/web_io.h"

#include <cerrno>
#include <vector>

#include "gateway/core/debug_log.h"
#include "gateway/core/routines.h"
#include "gateway/core/settings.h"
#include "gateway/submit/web/web_context.h"

namespace gw {
namespace {

constexpr size_t kFileBlock = 16 * 1024;

}  // namespace

bool Reply(WebContext& context, const std::string& reply) {
  // The request counts as handled before the send, so a reply that fails part way is not followed
  // by another page from ServeWebRequest.
  context.handled = true;
  return SendData(context.socket, context.ssl, reply);
}

bool ProcessRead(plat::Socket socket, FerloSession* ssl, std::string& request,
                 common::RequestShare& share) {
  common::RequestReadLimits limits;
  // The setting is in seconds; the reader's limit is in milliseconds.
  limits.total_limit_ms = Settings().WebRequestTimeLimit * 1000;
  // A chunked form is read as one sent with its length, within the same
  // bound, rather than served without its parameters.
  limits.chunked_bodies = true;
  return common::ProcessRead(socket, ssl, limits, request, nullptr, &share);
}

bool SendAFile(plat::Socket socket, FerloSession* ssl, plat::File& file,
               std::string_view prefix, int64_t limit) {
  if (!file.Seek(0)) return false;
  std::string block(prefix);
  std::vector<char> buffer(kFileBlock);
  for (;;) {
    size_t want = buffer.size();
    // With a limit, each read is clamped to what is left. A limit of 20000 reads 16384 and then
    // 3616 bytes; the next round asks for nothing and ends with success.
    if (limit >= 0 && static_cast<uint64_t>(limit) < want) want = static_cast<size_t>(limit);
    long got = want == 0 ? 0 : file.Read(buffer.data(), want);
    if (got > 0) {
      block.append(buffer.data(), static_cast<size_t>(got));
      if (limit >= 0) limit -= got;
    }
    if (!block.empty() && !SendData(socket, ssl, block)) {
      const unsigned error = static_cast<unsigned>(errno);
      DebugLogF("SendAFile", "Error %08X (%u) sending response", error, error);
      return false;
    }
    block.clear();
    // True at end of file or once the limit is used up, false on a read error. A prefix with
    // nothing read after it is still sent first.
    if (got <= 0) return got == 0;
  }
}

}  // namespace gw
