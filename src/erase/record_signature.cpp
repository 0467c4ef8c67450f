// SPDX-License-Identifier: Apache-2.0
#include "erase/record_signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// These are the raw Ed25519 public key and signature sizes. unbase64 and raw_public reject any
// other length.
const size_t kKeyBytes = 32;
const size_t kSignatureBytes = 64;

// These deleters let unique_ptr free the OpenSSL objects and close the file on every early return.
struct FreeKey {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct FreeContext {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;

// EVP_EncodeBlock writes 4 characters for every 3 bytes, padded, plus a terminating NUL. For 32
// bytes that is 44+1. The resize drops the NUL, and a negative result leaves an empty string.
std::string base64(const unsigned char* data, size_t length) {
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(length));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Exactly `length` bytes from their base64 text; false for anything else.
bool unbase64(const std::string& text, size_t length, std::vector<unsigned char>* out) {
    // The encoded length must match exactly: 44 characters for a 32-byte key, 88 for a 64-byte
    // signature.
    if (text.size() != 4 * ((length + 2) / 3)) return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return false;
    // Decoding yields at most three bytes per four characters, so text.size() is more room than
    // needed.
    std::vector<unsigned char> bytes(text.size());
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    // EVP_DecodeBlock counts '=' padding as zero bytes in its result. For example, 44 characters
    // ending in one '=' decode to 33, and 33-1 = 32 passes.
    size_t padding = 0;
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
    if (n < 0 || static_cast<size_t>(n) < padding || static_cast<size_t>(n) - padding != length) return false;
    // Drops the zero bytes that the padding produced.
    bytes.resize(length);
    *out = bytes;
    return true;
}

// Returns null when the file won't open, holds no PEM key of the asked kind, or holds a key that
// is not Ed25519. The caller cannot tell these cases apart.
Key read_key(const std::string& path, bool private_key) {
    std::unique_ptr<std::FILE, CloseFile> f(std::fopen(path.c_str(), "re"));
    if (!f) return nullptr;
    Key key(private_key ? PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr)
                        : PEM_read_PUBKEY(f.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
    return key;
}

// n goes in as the buffer size and comes back as the written length. Only exactly 32 bytes passes.
bool raw_public(EVP_PKEY* key, std::vector<unsigned char>* raw) {
    size_t n = kKeyBytes;
    raw->assign(kKeyBytes, 0);
    return EVP_PKEY_get_raw_public_key(key, raw->data(), &n) == 1 && n == kKeyBytes;
}

}  // namespace

// Derives the private key's public half so the record carries it for checking. The error text
// names only the path.
bool SignRecordBytes(const std::string& key_path, const std::string& bytes, RecordSignature* signature,
                     std::string* error) {
    Key key = read_key(key_path, true);
    std::vector<unsigned char> raw;
    if (!key || !raw_public(key.get(), &raw)) {
        *error = "cannot read an Ed25519 private key (PEM) from " + key_path;
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
    unsigned char value[kSignatureBytes];
    size_t length = sizeof value;
    // Ed25519 takes no digest (null) and is signed in one EVP_DigestSign call over all the bytes.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), value, &length, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size()) != 1 ||
        length != kSignatureBytes) {
        *error = "cannot sign the record with the key in " + key_path;
        return false;
    }
    // The signature is filled only on success and is left untouched on any failure.
    signature->algorithm = "Ed25519";
    signature->public_key = base64(raw.data(), raw.size());
    signature->value = base64(value, length);
    return true;
}

// Format checks come before any file is read. A trusted-key mismatch returns WrongKey before the
// cryptographic check runs.
SignatureCheck VerifyRecordBytes(const std::string& bytes, const RecordSignature& signature,
                                 const std::string& public_key_path, std::string* reason) {
    std::vector<unsigned char> carried, value;
    if (signature.algorithm != "Ed25519") {
        *reason = "the signature's algorithm is not Ed25519";
        return SignatureCheck::Malformed;
    }
    if (!unbase64(signature.public_key, kKeyBytes, &carried)) {
        *reason = "the signature's public key is not a base64 Ed25519 key";
        return SignatureCheck::Malformed;
    }
    if (!unbase64(signature.value, kSignatureBytes, &value)) {
        *reason = "the signature's value is not a base64 Ed25519 signature";
        return SignatureCheck::Malformed;
    }
    // With an empty path, the carried key is the only one used.
    if (!public_key_path.empty()) {
        Key trusted = read_key(public_key_path, false);
        std::vector<unsigned char> raw;
        if (!trusted || !raw_public(trusted.get(), &raw)) {
            *reason = "cannot read an Ed25519 public key (PEM) from " + public_key_path;
            return SignatureCheck::KeyUnreadable;
        }
        if (raw != carried) {
            *reason = "signed with another key than the one in " + public_key_path;
            return SignatureCheck::WrongKey;
        }
    }
    // Verification always uses the carried key. With a path given, the check above has shown it is
    // byte-equal to the trusted one.
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, carried.data(), carried.size()));
    std::unique_ptr<EVP_MD_CTX, FreeContext> context(EVP_MD_CTX_new());
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        *reason = "the signature's public key is not a valid Ed25519 key";
        return SignatureCheck::Malformed;
    }
    if (EVP_DigestVerify(context.get(), value.data(), value.size(),
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1) {
        *reason = "the signature does not match the record: it was changed after it was signed";
        return SignatureCheck::Mismatch;
    }
    // The reason is cleared only on Valid.
    reason->clear();
    return SignatureCheck::Valid;
}
