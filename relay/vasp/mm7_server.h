// The MM7 server: application providers and other relays submit messages,
// deliveries, delivery reports and read replies on "/mm7" of the relay's
// web ports. ProcessMM7Request admits the caller (TLS requirement, Basic
// or path credentials, or an account named after the client's address),
// reads the account's VASPIN/<account>/VASP.INI, recognises the REL-5
// SOAP, v0.09, "mm7:" and PAP forms, hands the converted message to
// DeliverMMSMessage and sends exactly one answer in the form of the
// request, only after the delivery returned (so a 1000 answers for a
// message on stable storage).
#pragma once

#include <string>

#include "relay/delivery/deliver.h"
#include "relay/phone/prefix_handlers.h"

namespace relay {

// The handler of the connection handler's "/mm7" slot.
void ProcessMM7Request(PrefixRequest& request);
// The judge of the slot's request heads: the answer a request would get for
// its admission (the TLS requirement, its credentials) when that refuses it,
// so that a refused request's body is never read; empty when admitted.
std::string JudgeMM7Head(const PrefixRequest& head);

// Everything before sending: the answer's whole text (header and body) for
// a request, delivered through deliver. Used by ProcessMM7Request and by
// tests and the fuzz harness (with a deliver of their own).
using MM7DeliverFunction = int (*)(DeliveryRequest& request, std::string* error_text);
std::string AnswerMM7Request(const PrefixRequest& request, bool over_tls, MM7DeliverFunction deliver,
                             bool& keep_alive);

}  // namespace relay
