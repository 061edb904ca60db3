// One connection of the web submission server.
#include "gateway/submit/web/web_connection.h"

#include "common/files/directory_tree.h"
#include "common/queue/journal.h"
#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/library_binding.h"
#include "gateway/core/pacing.h"
#include "gateway/core/settings.h"
#include "gateway/core/thread_registry.h"
#include "gateway/net/ip_lists.h"
#include "gateway/net/sockets.h"
#include "gateway/submit/web/admin_pages.h"
#include "gateway/submit/push/pap_push.h"
#include "gateway/submit/web/list_pages.h"
#include "gateway/submit/web/multipart.h"
#include "gateway/submit/web/submission.h"
#include "gateway/submit/web/web_auth.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_io.h"
#include "gateway/submit/web/web_listener.h"
#include "gateway/submit/web/web_menu.h"
#include "gateway/submit/web/web_pages.h"
#include "gateway/submit/web/web_request.h"
#include "libs/pradlo/pradlo.h"

namespace gw {
namespace {

constexpr char kTag[] = "ThreadProcessConnection";
constexpr char kAnonymousCounter[] = "**system**";

bool PathStartsWith(std::string_view path, std::string_view prefix) {
  return common::StartsWithNoCase(path, prefix);
}

// Plain requests while an SSL port listens: /ADMIN always goes to HTTPS,
// everything else when SSLRedirect is on. True when it replied.
bool RedirectToHttps(WebContext& context, std::string_view path) {
  if (context.ssl != nullptr || !SslAvailable()) return false;
  const WebPorts ports = GetWebPorts();
  if (ports.ssl_port == 0) return false;
  const std::string host = GetHostHeader(context.request);
  if (PathStartsWith(path, "/ADMIN") && !host.empty()) {
    Reply(context, HttpsRedirect(host, ports.ssl_port, "/ADMIN"));
    return true;
  }
  if (!ports.ssl_redirect) return false;
  Reply(context, host.empty() ? SslRequiredPage() : HttpsRedirect(host, ports.ssl_port, "/"));
  return true;
}

void SendSubmitOk(WebContext& context) {
  std::vector<std::string> lines;
  const bool has_template = ReadSubmitOkTemplate(pradlo::GetRealProgramDirectory(), lines);
  Reply(context, SubmitOkPage(has_template ? &lines : nullptr, context.continue_url,
                              context.submit_info));
}

}  // namespace

void ServeWebRequest(WebContext& context) {
  std::string path = GetRequestPath(context.request);
  if (RedirectToHttps(context, path)) return;

  context.browser = common::FindNoCase(GetUserAgent(context.request), "Mozilla") != common::kNone;

  if (!IsAllowedAddress(context.peer)) {
    DebugLogF(kTag, "Connection not allowed from %s...", context.peer.c_str());
    Reply(context, AddressNotAllowedPage(context.peer));
    return;
  }
  // HEAD is refused too: every page here would send its body.
  if (!IsServedMethod(context.request)) {
    DebugLogF(kTag, "Method not allowed from %s", context.peer.c_str());
    Reply(context, MethodNotAllowedReply());
    return;
  }
  if (IsAdministrationPath(path)) {
    ServeAdministration(context, path);
    return;
  }
  RequestParameters parameters(context.request);
  if (!AuthenticateWebRequest(context, parameters)) return;
  // The request's sender is accepted: a submission is on its way to the
  // queue, and a journal flush that starts meanwhile waits a little for its
  // files, so that the messages of several clients share one flush.
  const common::ExpectedPublication expected;

  if (!context.user.empty() || Settings().SeparateUserQueues) {
    NamedCounter* counter =
        AddNamedCounterUse(context.user.empty() ? kAnonymousCounter : context.user);
    ReleaseNamedCounterUse(counter);
    context.counter = counter;
  }

  context.post = IsPostRequest(context.request);
  // The path's query may carry the message (and one-time codes, passwords
  // sent as text): only what addresses and routes it is shown.
  DebugLogF(kTag, "Processing request %s", common::MaskMessageQuery(path).c_str());

  if (PathStartsWith(path, "/PAP") || PathStartsWith(path, "/PPG")) {
    ProcessPapRequest(context, parameters);
    return;
  }
  if (PathStartsWith(path, "/DLists")) {
    ProcessDistributionListRequest(context, parameters);
    return;
  }
  if (PathStartsWith(path, "/AddrBook")) {
    ProcessAddressBookRequest(context, parameters);
    return;
  }
  // Only an upload needs the directory its files are saved under.
  if (IsMultipartForm(context.request)) {
    ParseMultipart(context.request, pradlo::GetPrivateDataDirectory() + "TEMP/",
                   context.upload_dir);
    parameters = RequestParameters(context.request);  // the request was rewritten
  }
  if (IsSubmissionRequest(parameters)) {
    ProcessSubmission(context, parameters);
    if (!context.handled) SendSubmitOk(context);
  }
  if (!context.handled) AnswerWebMenu(context);
}

void InternalProcessConnection(plat::Socket socket, FerloSession* ssl, uint32_t peer_address) {
  ThreadFrame frame(kTag);
  WebContext context;
  context.socket = socket;
  context.ssl = ssl;
  context.peer = plat::AddressText(peer_address);
  DebugLogF(kTag, "Processing connection from %s...", context.peer.c_str());
  if (ssl != nullptr) plat::SetReceiveTimeout(socket, kSslReceiveSliceMs);

  // The request's place in the budget of held requests, kept until it has
  // been answered: its bytes (and what is made of them) stay until then.
  common::RequestShare share;
  if (ProcessRead(socket, ssl, context.request, share)) ServeWebRequest(context);

  if (!context.upload_dir.empty()) common::DeleteDirectoryTree(context.upload_dir);
  std::string().swap(context.request);  // give the request's memory back now
  share.Release();
  if (ssl != nullptr && SslAvailable()) Ssl()->sslFreeSession(ssl);
  // What a client still sends after its request is read only up to a
  // header block's worth: a body that never ends is not read past its
  // request's bound.
  common::CloseConnectionReadingAtMost(socket, kMaxHeaderBytes);
  DebugLog(kTag, "Request processing complete");
}

}  // namespace gw
