// SPDX-License-Identifier: Apache-2.0
// Ed25519 signatures over an erasure record's bytes (through libcrypto), so that a record changed
// after it was written is told apart from the one the station signed. What the bytes are is the
// record writer's business; these functions sign and check them. May be called from any thread.
#pragma once

#include <string>

struct RecordSignature {
    std::string algorithm = "Ed25519";
    std::string public_key;  // the signer's raw 32-byte public key, base64
    std::string value;       // the 64-byte signature, base64
};

// Signs `bytes` with the Ed25519 private key in the PEM file at `key_path`. False with `error`
// set (a file that cannot be read, or holds no Ed25519 private key); the key itself is never in it.
bool SignRecordBytes(const std::string& key_path, const std::string& bytes, RecordSignature* signature,
                     std::string* error);

enum class SignatureCheck {
    Valid,
    Malformed,      // not Ed25519, or a key or value that is not base64 of the right length
    KeyUnreadable,  // the public key file cannot be read or holds no Ed25519 public key
    WrongKey,       // signed with another key than the one the checker trusts
    Mismatch,       // the bytes are not those signed: changed after signing
};

// Checks `signature` over `bytes`. With `public_key_path` (a PEM public key) the record must be
// signed with that key; without it, with the key it carries (which shows only that it was not
// changed after signing, not who signed). `reason` says what is wrong, in a few words.
SignatureCheck VerifyRecordBytes(const std::string& bytes, const RecordSignature& signature,
                                 const std::string& public_key_path, std::string* reason);
