// A program outside the tree that includes the umbrella header alone: it sees every public
// header's declarations and the version macros, and links against the installed archive. It
// touches no drive: it checks an image held in memory and says the version it was built with.
#include <morrowkeep/morrowkeep.h>

#include <cstdio>
#include <cstring>

#ifndef MK_EXPECTED_MAJOR
#error "MK_EXPECTED_MAJOR, MK_EXPECTED_MINOR, MK_EXPECTED_PATCH and MK_EXPECTED_VERSION must be given"
#endif

static_assert(MORROWKEEP_VERSION_MAJOR == MK_EXPECTED_MAJOR, "MORROWKEEP_VERSION_MAJOR");
static_assert(MORROWKEEP_VERSION_MINOR == MK_EXPECTED_MINOR, "MORROWKEEP_VERSION_MINOR");
static_assert(MORROWKEEP_VERSION_PATCH == MK_EXPECTED_PATCH, "MORROWKEEP_VERSION_PATCH");

#define MK_TEXT(x) #x
#define MK_JOIN(a, b, c) MK_TEXT(a) "." MK_TEXT(b) "." MK_TEXT(c)

int main() {
    int failures = 0;
    if (std::strcmp(MORROWKEEP_VERSION_STRING, MK_EXPECTED_VERSION) != 0) {
        std::printf("MORROWKEEP_VERSION_STRING is %s, the project's version %s\n", MORROWKEEP_VERSION_STRING,
                    MK_EXPECTED_VERSION);
        ++failures;
    }
    const char* joined = MK_JOIN(MORROWKEEP_VERSION_MAJOR, MORROWKEEP_VERSION_MINOR, MORROWKEEP_VERSION_PATCH);
    if (std::strcmp(MORROWKEEP_VERSION_STRING, joined) != 0) {
        std::printf("MORROWKEEP_VERSION_STRING %s is not %s\n", MORROWKEEP_VERSION_STRING, joined);
        ++failures;
    }
    // Declarations from several layers, linked from the archive: a 512-byte block without the
    // image signature fails that check, and the library says so as a value.
    unsigned char block[512] = {};
    ImageHeaderCheck check = check_image_header(block, sizeof block, 1);
    if (check.failed != ImageHeaderFailure::Signature || GetCheckSum(block, sizeof block) != 0) {
        std::printf("check_image_header: %s\n", image_header_failure_name(check.failed));
        ++failures;
    }
    set_output_hook(nullptr, nullptr);
    std::printf("morrowkeep %s\n", MORROWKEEP_VERSION_STRING);
    return failures == 0 ? 0 : 1;
}
