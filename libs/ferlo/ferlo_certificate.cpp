// The server certificate of libferlo.so: reads and checks SSLCERT.PEM and
// SSLKEY.PEM in the private data directory (both programs accept SSL with
// them), answers whether a usable or CA-signed pair is there, and writes a
// new self-signed pair (the key readable by its owner only).
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>

#include "libs/ferlo/ferlo_api.h"
#include "libs/ferlo/ferlo_internal.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace ferlo {
namespace {

// A certificate with its chain, or a key, is a few kilobytes; anything far
// larger is not one of ours.
constexpr int64_t kMaxPemFileSize = 1 << 20;
// One year of 365 days, 31,536,000 seconds.
constexpr long kValiditySeconds = 365L * 24 * 60 * 60;
constexpr size_t kMaxCommonName = 64;  // upper bound of the X.509 commonName

// Lets each BIO be freed on every return path.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Encrypted keys are not supported: never ask a terminal for a pass phrase.
int NoPassword(char*, int, int, void*) { return -1; }

// The size is checked before reading so a huge file is never loaded. The text is checked again
// after reading, since the file may have grown in between.
bool ReadPemFile(const std::string& path, std::string& text, std::string& error) {
  int64_t size = plat::FileSize(path);
  if (size < 0) {
    error = "File not found: " + path;
    return false;
  }
  if (size > kMaxPemFileSize) {
    error = "File too large to be a certificate or key: " + path;
    return false;
  }
  if (!plat::ReadWholeFile(path, text) || static_cast<int64_t>(text.size()) > kMaxPemFileSize) {
    error = "Unable to read " + path;
    return false;
  }
  return true;
}

// The BIO reads text's bytes in place, so text must outlive it.
BioPtr MemoryBio(const std::string& text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// Writes data through a temporary that is made owner-only before the secret
// goes into it, then renames it over path.
bool WritePrivateFile(const std::string& path, const std::string& data, std::string& error) {
  // For "/d/SSLKEY.PEM", dir is "/d/" and temp is "/d/.tmp-SSLKEY.PEM". Without a '/', npos + 1
  // wraps to 0, so dir is empty and temp sits in the current directory.
  size_t slash = path.rfind('/');
  std::string dir = path.substr(0, slash + 1);
  std::string temp = dir + ".tmp-" + path.substr(slash + 1);
  plat::File file;
  if (plat::OpenFile(temp, plat::Access::Write, plat::Share::ShareNone,
                     plat::Disposition::CreateAlways, file) != plat::FileError::Ok) {
    error = "Unable to create " + temp;
    return false;
  }
  std::error_code ec;
  std::filesystem::permissions(temp,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  bool ok = !ec && file.Write(data) && file.Sync();
  file.Close();
  // The rename happens only after the write and the sync succeed. On failure the temporary is
  // removed and path keeps its old content.
  if (ok) ok = plat::RenameReplace(temp, path);
  if (!ok) {
    plat::RemoveFile(temp);
    error = "Unable to write " + path;
  }
  return ok;
}

// Besides letters and digits, allows '*' for wildcard names and ':' for IPv6 addresses.
bool IsHostNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '-' || c == '_' || c == '*' || c == ':';
}

bool IsValidCommonName(const std::string& name) {
  if (name.empty() || name.size() > kMaxCommonName) return false;
  for (char c : name) {
    if (!IsHostNameCharacter(c)) return false;
  }
  return true;
}

// Adds subjectAltName (DNS name or IP address) and basicConstraints CA:FALSE,
// built as structures so that no text of the name is parsed as configuration.
bool AddExtensions(X509* cert, const std::string& name) {
  // The name is first tried as an IP address; this picks an IP or a DNS entry for subjectAltName.
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str());
  bool is_ip = ip != nullptr;
  ASN1_OCTET_STRING_free(ip);
  // Drops the errors a failed IP parse leaves queued, so they do not appear in a later
  // OpenSslErrors text.
  ERR_clear_error();
  GENERAL_NAME* general = a2i_GENERAL_NAME(nullptr, nullptr, nullptr,
                                           is_ip ? GEN_IPADD : GEN_DNS, name.c_str(), 0);
  GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
  bool ok = general != nullptr && names != nullptr && sk_GENERAL_NAME_push(names, general) > 0;
  // A name that was not pushed is not owned by the stack and is freed here. Once pushed,
  // GENERAL_NAMES_free frees both.
  if (!ok) GENERAL_NAME_free(general);
  if (ok) ok = X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT) == 1;
  GENERAL_NAMES_free(names);

  BASIC_CONSTRAINTS* constraints = BASIC_CONSTRAINTS_new();
  if (ok) ok = constraints != nullptr;
  if (ok) {
    constraints->ca = 0;
    // basicConstraints is added as critical, with CA false.
    ok = X509_add1_ext_i2d(cert, NID_basic_constraints, constraints, 1, X509V3_ADD_DEFAULT) == 1;
  }
  BASIC_CONSTRAINTS_free(constraints);
  return ok;
}

bool SetRandomSerial(X509* cert) {
  BIGNUM* serial = BN_new();
  // 63 random bits give a positive serial that fits in eight octets.
  bool ok = serial != nullptr && BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert)) != nullptr;
  BN_free(serial);
  return ok;
}

// A self-signed certificate for name over key.
X509Ptr MakeSelfSigned(EVP_PKEY* key, const std::string& name) {
  X509Ptr cert(X509_new());
  if (!cert) return nullptr;
  X509* x = cert.get();
  X509_NAME* subject = X509_get_subject_name(x);
  // Version 2 is X.509 v3. Issuer and subject are the same name and the key signs its own
  // certificate with SHA-256. The chain of && stops at the first failing step.
  bool ok = X509_set_version(x, 2) == 1 && SetRandomSerial(x) &&
            X509_gmtime_adj(X509_getm_notBefore(x), 0) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(x), kValiditySeconds) != nullptr &&
            X509_set_pubkey(x, key) == 1 &&
            X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(name.c_str()),
                                       -1, -1, 0) == 1 &&
            X509_set_issuer_name(x, subject) == 1 && AddExtensions(x, name) &&
            X509_sign(x, key, EVP_sha256()) > 0;
  if (!ok) return nullptr;
  return cert;
}

}  // namespace

std::string CertificatePath() { return pradlo::GetPrivateDataDirectory() + FERLO_CERT_FILE; }
std::string KeyPath() { return pradlo::GetPrivateDataDirectory() + FERLO_KEY_FILE; }

// Reads both files, takes the first certificate and any further ones as the chain, then the key,
// and checks that the key matches the certificate. Each failure sets error naming the file
// concerned.
bool LoadServerPair(ServerPair& out, std::string& error) {
  std::string cert_text, key_text;
  if (!ReadPemFile(CertificatePath(), cert_text, error) ||
      !ReadPemFile(KeyPath(), key_text, error)) {
    return false;
  }
  ERR_clear_error();
  BioPtr cert_bio = MemoryBio(cert_text);
  // When the BIO cannot be made, out.cert stays empty and the invalid-certificate error is
  // reported.
  if (cert_bio) out.cert.reset(PEM_read_bio_X509(cert_bio.get(), nullptr, NoPassword, nullptr));
  if (!out.cert) {
    error = "Invalid certificate in " + CertificatePath() + ": " + OpenSslErrors();
    return false;
  }
  out.chain.reset(sk_X509_new_null());
  // Reads further certificates until none is left. One that cannot be pushed is freed before
  // returning.
  while (X509* extra = PEM_read_bio_X509(cert_bio.get(), nullptr, NoPassword, nullptr)) {
    if (!out.chain || sk_X509_push(out.chain.get(), extra) <= 0) {
      X509_free(extra);
      error = "Out of memory reading " + CertificatePath();
      return false;
    }
  }
  ERR_clear_error();  // the end of the file ends the chain
  BioPtr key_bio = MemoryBio(key_text);
  if (key_bio) out.key.reset(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, NoPassword, nullptr));
  if (!out.key) {
    error = "Invalid private key in " + KeyPath() + ": " + OpenSslErrors();
    return false;
  }
  // The queued errors are cleared, since this message already says what failed.
  if (X509_check_private_key(out.cert.get(), out.key.get()) != 1) {
    ERR_clear_error();
    error = "The private key in " + KeyPath() + " does not belong to the certificate";
    return false;
  }
  return true;
}

}  // namespace ferlo

extern "C" {

// 1 when both files load, parse and match, otherwise 0.
int sslServerCertExists(void) {
  ferlo::ServerPair pair;
  std::string error;
  return ferlo::LoadServerPair(pair, error) ? 1 : 0;
}

#ifndef FERLO_TEST_OMIT_SIGNED_CERT_CHECK  // a test build lacks this entry point
int sslSignedCertExists(void) {
  ferlo::ServerPair pair;
  std::string error;
  if (!ferlo::LoadServerPair(pair, error)) return 0;
  // A certificate issued by itself counts as not signed; any other issuer gives 1. This checks no
  // CA store.
  int self_issued = X509_check_issued(pair.cert.get(), pair.cert.get()) == X509_V_OK;
  ERR_clear_error();
  return self_issued ? 0 : 1;
}
#endif

int sslGenerateCertificate(const char* common_name, char* message, size_t message_size) {
  ferlo::SetMessage(message, message_size, "");
  // A null or empty name falls back to "localhost".
  std::string name = common_name != nullptr && *common_name != '\0' ? common_name : "localhost";
  if (!ferlo::IsValidCommonName(name)) {
    ferlo::SetMessage(message, message_size, "Invalid certificate name: " + name);
    return 0;
  }
  std::string dir = pradlo::GetPrivateDataDirectory();
  if (!plat::CreateDirectoryPath(dir)) {
    ferlo::SetMessage(message, message_size, "Unable to create directory " + dir);
    return 0;
  }
  ERR_clear_error();
  // A P-256 elliptic-curve key. Every step below runs only when the one before it succeeded.
  ferlo::KeyPtr key(EVP_EC_gen("P-256"));
  ferlo::X509Ptr cert = key ? ferlo::MakeSelfSigned(key.get(), name) : nullptr;
  ferlo::BioPtr key_pem(BIO_new(BIO_s_mem()));
  ferlo::BioPtr cert_pem(BIO_new(BIO_s_mem()));
  if (!cert || !key_pem || !cert_pem ||
      PEM_write_bio_PrivateKey(key_pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_X509(cert_pem.get(), cert.get()) != 1) {
    ferlo::SetMessage(message, message_size,
                      "Unable to generate certificate: " + ferlo::OpenSslErrors());
    return 0;
  }
  std::string error;
  // The key goes through the owner-only temporary file and is written before the certificate.
  if (!ferlo::WritePrivateFile(ferlo::KeyPath(), ferlo::BioText(key_pem.get()), error)) {
    ferlo::SetMessage(message, message_size, error);
    return 0;
  }
  if (!plat::WriteWholeFileAtomic(ferlo::CertificatePath(), ferlo::BioText(cert_pem.get()))) {
    ferlo::SetMessage(message, message_size, "Unable to write " + ferlo::CertificatePath());
    return 0;
  }
  // Reached only once both files are written.
  ferlo::ForgetServerContext();
  return 1;
}

}  // extern "C"
