// SPDX-License-Identifier: Apache-2.0
// The statically linked rescue program carries no libcrypto (it would triple its size): it says
// so, and signs and checks nothing.
#include "erase/record_signature.h"

namespace {

const char kNone[] = "this program is built without libcrypto: records are neither signed nor checked here";

}  // namespace

bool SignRecordBytes(const std::string&, const std::string&, RecordSignature*, std::string* error) {
    *error = kNone;
    return false;
}

SignatureCheck VerifyRecordBytes(const std::string&, const RecordSignature&, const std::string&, std::string* reason) {
    *reason = kNone;
    return SignatureCheck::KeyUnreadable;
}
