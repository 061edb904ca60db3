// Route-worker services: lock names and the embedded sender.
#include "relay/routes/route_services.h"

#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/getters.h"

namespace relay {
namespace {

// Builds each route's directory and lock-file paths under the VASP config directory, and rewrites
// a subject so it carries its sender. EmbedSenderAddressText drops an earlier "(FM:...)" group
// from the subject, shortens the sender, and returns "(FM:sender) subject" capped in length.
// EmbedSenderAddress reads the domain from the QUIB settings and hands it to
// EmbedSenderAddressText.
constexpr size_t kMaxSubject = 149;
constexpr size_t kMaxDomain = 99;
constexpr size_t kMaxPrefix = 5;
constexpr size_t kMaxGroup = 39;
constexpr size_t kMaxEmbedded = 40;

std::string Trimmed(std::string_view text) {
  size_t first = common::SkipBlanks(text);
  return std::string(common::TrimRightView(text.substr(first)));
}

}  // namespace

std::string VaspRouteDirectory(std::string_view route) {
  return GetVaspConfigDir() + "VASPOUT/" + std::string(route) + "/";
}

std::string GetVASPQLockFileName(std::string_view route, unsigned slot) {
  // Slot 0 gives "VASPQ.LCK"; slot 3 gives "VASPQ3.LCK". Both sit in the route's directory.
  std::string name = slot == 0 ? "VASPQ.LCK" : "VASPQ" + std::to_string(slot) + ".LCK";
  return VaspRouteDirectory(route) + name;
}

std::string EmbedSenderAddressText(std::string_view sender, std::string_view subject_in,
                                   std::string_view domain) {
  std::string subject(subject_in.substr(0, kMaxSubject));
  size_t after_mark = common::FindNoCase(subject, "(FM:");
  if (after_mark != common::kNone) {
    size_t mark = after_mark - 4;
    size_t close = subject.find(')', after_mark);
    // Without a closing ")" there is no group to replace: the text stays.
    if (close != std::string::npos) {
      std::string before = subject.substr(0, mark);
      // The trimmed text before the group acts as a prefix only up to 5 characters. If the text
      // after ")" starts with that prefix (case ignored), only that text is kept, so "Re: (FM:a)
      // Re: hi" becomes "Re: hi".
      std::string prefix = Trimmed(before);
      if (prefix.size() > kMaxPrefix) prefix.clear();
      std::string rest = subject.substr(common::SkipBlanks(subject, close + 1));
      if (!prefix.empty() && common::StartsWithNoCase(rest, prefix)) {
        subject = rest;
      } else {
        subject = before + rest;
      }
    }
  }
  std::string from(sender.substr(0, kMaxSubject));
  size_t type = common::FindNoCase(from, "/TYPE=");
  if (type != common::kNone) from.resize(type - 6);
  size_t at = from.find('@');
  if (at != std::string::npos && common::EqualsNoCase(std::string_view(from).substr(at + 1), domain)) {
    from.resize(at);
  }
  std::string text = "(FM:" + from;
  // The group is at most 40 characters with its ")". The subject is added only if room remains,
  // and the whole text is cut to 40.
  if (text.size() > kMaxGroup) text.resize(kMaxGroup);
  text += ")";
  if (text.size() < kMaxEmbedded) {
    text += " " + subject;
    if (text.size() > kMaxEmbedded) text.resize(kMaxEmbedded);
  }
  return text;
}

void EmbedSenderAddress(std::string_view sender, std::string& subject) {
  if (!pradlo::IniValueIsTrue(pradlo::QuibIniGetProfileString("QUIB", "EmbedSenderAddressEnabled"))) {
    pradlo::IniWriteString(pradlo::QuibIniFilename(), "QUIB", "EmbedSenderAddressEnabled", "Yes");
  }
  std::string domain = pradlo::QuibIniGetProfileString("QUIB", "EmbedSenderDefaultDomain");
  // When EmbedSenderDefaultDomain is empty, DomainName is used instead.
  if (domain.empty()) domain = pradlo::QuibIniGetProfileString("QUIB", "DomainName");
  if (domain.size() > kMaxDomain) domain.resize(kMaxDomain);
  subject = EmbedSenderAddressText(sender, subject, domain);
}

}  // namespace relay
