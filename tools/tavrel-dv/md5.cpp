/*
 * Wraps OpenSSL's EVP MD5 behind a hidden State: the context is set up on construction, fed by
 * add, and read and restarted by hex, so one Md5 can digest several messages in turn.
 */
#include "md5.h"

#include <openssl/evp.h>

struct Md5::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The context is freed along with the State, so each Md5 owns exactly one context.
    ~State() { EVP_MD_CTX_free(ctx); }
};

Md5::Md5() : state_(std::make_unique<State>()) {
    EVP_DigestInit_ex(state_->ctx, EVP_md5(), nullptr);
}

Md5::~Md5() = default;

void Md5::add(std::span<const std::uint8_t> bytes) {
    EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

std::string Md5::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(state_->ctx, digest, &size);
    // Reinitialised at once, so the next add starts a fresh digest.
    EVP_DigestInit_ex(state_->ctx, EVP_md5(), nullptr);
    static const char kDigits[] = "0123456789abcdef";
    std::string text(2 * size, '0');
    for (unsigned int i = 0; i < size; ++i) {
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 0xf];
    }
    return text;
}

std::string Md5::of(std::span<const std::uint8_t> bytes) {
    Md5 md5;
    md5.add(bytes);
    return md5.hex();
}
