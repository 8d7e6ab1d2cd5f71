// Self-signed certificate and TLS sessions on OpenSSL 3.
#include "ServerTls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vintrel {

namespace {

// Deleters for OpenSSL objects, so each early return below frees whatever was built so far.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ExtensionFree {
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};

using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

// The certificate is both issuer and subject in the context, as it signs itself; a null extension
// from a bad value string makes the whole build fail.
bool add_extension(X509* certificate, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// Valid from an hour ago for a year, for 127.0.0.1 and localhost, signed by its own key.
Certificate make_certificate(EVP_PKEY* key) {
    // The && chain stops at the first step that fails, and the partly built certificate is freed
    // when an empty pointer is returned. Version value 2 is X.509 v3, needed for the extensions;
    // issuer equals subject and CA:TRUE, so a client can take the certificate itself as its root.
    Certificate certificate(X509_new());
    if (!certificate) {
        return {};
    }
    X509* c = certificate.get();
    X509_NAME* name = X509_get_subject_name(c);
    const bool built =
        X509_set_version(c, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(c), 1) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(c), -3600) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(c), 365L * 24 * 3600) != nullptr &&
        X509_set_pubkey(c, key) == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                                   0) == 1 &&
        X509_set_issuer_name(c, name) == 1 &&
        add_extension(c, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
        add_extension(c, NID_basic_constraints, "critical,CA:TRUE") &&
        X509_sign(c, key, EVP_sha256()) > 0;
    if (!built) {
        return {};
    }
    return certificate;
}

}  // namespace

struct ServerTls::State {
    Key key;
    Certificate certificate;
    std::unique_ptr<SSL_CTX, ContextFree> context;
};

// Each failure returns early and leaves context empty, which is what ready() reports.
ServerTls::ServerTls() : state_(std::make_unique<State>()) {
    state_->key.reset(EVP_EC_gen("P-256"));
    if (!state_->key) {
        return;
    }
    state_->certificate = make_certificate(state_->key.get());
    if (!state_->certificate) {
        return;
    }
    std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_server_method()));
    if (!context || SSL_CTX_use_certificate(context.get(), state_->certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), state_->key.get()) != 1) {
        return;
    }
    // One exchange per connection: no session tickets to hand out.
    SSL_CTX_set_num_tickets(context.get(), 0);
    // The context is stored only after all steps succeeded, so ready() is true only with key,
    // certificate and context all in place.
    state_->context = std::move(context);
}

ServerTls::~ServerTls() = default;

bool ServerTls::ready() const {
    return state_->context != nullptr;
}

// The PEM text is copied out of the memory BIO before the BIO is freed; any failure gives an empty
// string.
std::string ServerTls::certificate_pem() const {
    if (!state_->certificate) {
        return {};
    }
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), state_->certificate.get()) != 1) {
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// The session owns the SSL object from the start, so a failed SSL_set_fd or handshake frees it on
// return; SSL_accept blocks on the socket until the handshake ends.
std::unique_ptr<TlsSession> ServerTls::accept(int fd) const {
    if (!ready()) {
        return nullptr;
    }
    SSL* ssl = SSL_new(state_->context.get());
    if (!ssl) {
        return nullptr;
    }
    std::unique_ptr<TlsSession> session(new TlsSession(ssl));
    if (SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return session;
}

TlsSession::~TlsSession() {
    SSL_free(ssl_);
    ERR_clear_error();
}

// A received close_notify (SSL_ERROR_ZERO_RETURN) reads as the end of the stream, 0; every other
// failure gives -1, and the thread's error queue is cleared so it does not mislead a later
// SSL_get_error.
long TlsSession::read(char* buffer, size_t size) {
    size_t got = 0;
    if (SSL_read_ex(ssl_, buffer, size, &got) == 1) {
        return static_cast<long>(got);
    }
    const int error = SSL_get_error(ssl_, 0);
    ERR_clear_error();
    return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

// The loop covers partial counts from SSL_write_ex; any failure clears the error queue and ends
// the write.
bool TlsSession::write(const char* data, size_t size) {
    while (size > 0) {
        size_t written = 0;
        if (SSL_write_ex(ssl_, data, size, &written) != 1) {
            ERR_clear_error();
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool TlsSession::pending() const {
    return SSL_pending(ssl_) > 0;
}

// A single SSL_shutdown sends close_notify and does not wait for the client's own.
void TlsSession::close_notify() {
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

}  // namespace vintrel
