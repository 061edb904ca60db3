// The web view pages of messages that reach a handset as a link: one page
// pair (WML and XHTML) per SMS text recipient, kept in the MMS-to-SMS data
// directory under the recipient's view code, and one pair per message for
// its push-only recipients, beside the stored message. Written by the
// delivery passes, through the hook relay/app sets in relay/delivery/deliver.h,
// before the SMS or push with the link goes out; read by the view server
// (view_server.h) and the web port's file serving.
//
// Templates come from the data directories (operator files), built-in pages
// when they are missing. Every value from the message is escaped for the
// page it goes into (XML into WML, HTML into XHTML, URL into links).
#pragma once

#include "relay/delivery/deliver.h"

namespace relay {

// The page writer relay/app sets as the engine's hook (SetWebPageWriter):
// writes the job's ".HDR" header file, part files and the page pair. An SMS
// text view is created exclusively: when its ".HDR" file exists already
// nothing is written and false returned, so another view is never
// overwritten. True when the page files were written; false never stops
// the pass (the SMS or push with the link still goes out).
bool WriteWebViewPages(const WebPageJob& job);

}  // namespace relay
