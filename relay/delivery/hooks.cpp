// The hooks relay/app sets at start. See deliver.h.
#include <atomic>

#include "relay/delivery/deliver.h"

namespace relay {
namespace {
std::atomic<WebPageWriter> g_page_writer{nullptr};
std::atomic<EmailPass> g_email_pass{nullptr};
}  // namespace

void SetWebPageWriter(WebPageWriter writer) { g_page_writer.store(writer); }
WebPageWriter GetWebPageWriter() { return g_page_writer.load(); }
void SetEmailPass(EmailPass pass) { g_email_pass.store(pass); }
EmailPass GetEmailPass() { return g_email_pass.load(); }

}  // namespace relay
