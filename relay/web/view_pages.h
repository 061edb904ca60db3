// The web view pages of messages that reach a handset as a link: one page
// pair (WML and XHTML) per SMS text recipient, kept in the MMS-to-SMS data
// directory under the recipient's view code, and one pair per message for
// its push-only recipients, beside the stored message. Written by the
// delivery passes, through the hook relay/app sets in relay/delivery/deliver.h,
// before the SMS or push with the link goes out; read by the view server
// (view_server.h) and the web port's file serving.
//
// Templates come from the data directories (operator files), built-in pages
// when they are missing; a push-only page's WML template without its
// markers gives way to the built-in page too (a view's writes no content).
// Every value from the message is escaped for the
// page it goes into (XML into WML, HTML into XHTML, URL into links).
#pragma once

#include <string>
#include <string_view>

#include "relay/delivery/deliver.h"

namespace relay {

// What a DRM forward-lock message (application/vnd.oma.drm.message) holds:
// its first line is the boundary; the header after it names the protected
// content's type and name ("Content-type:", "Content-location:"). When that
// type is a rights object ("application/vnd.oma.drm.rights+..."), the
// content follows the second boundary. body is the content's bytes: from
// the header's end to the next boundary, less the CR LF before it (to the
// end when no boundary follows). name is only the location's base name
// (never a path) and empty when that would begin with "." or hold a
// control character.
struct DrmContent {
  std::string type;
  std::string name;
  std::string_view body;  // points into the data read
};
DrmContent ReadDrmMessage(std::string_view data);

// The page writer relay/app sets as the engine's hook (SetWebPageWriter):
// writes the job's ".HDR" header file, part files and the page pair. An SMS
// text view is created exclusively: when its ".HDR" file exists already
// nothing is written and false returned, so another view is never
// overwritten. True when the page files were written; false never stops
// the pass (the SMS or push with the link still goes out).
bool WriteWebViewPages(const WebPageJob& job);

}  // namespace relay
