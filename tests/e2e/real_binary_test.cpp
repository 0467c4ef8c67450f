// The installed utility on this machine's real OS seam, limited to paths where it can do no
// harm: a path that does not exist and a node that is no SCSI generic device.
#include <gtest/gtest.h>

#include "e2e/sim_fixture.h"
#include "support/process.h"

namespace {

TEST(RealBinary, RefusesWhatIsNoDrive) {
    struct Case {
        std::string path;
        std::string tail;
    };
    const Case cases[] = {
        {"/nonexistent/sdq", "There is no appointed device. \n"},
        {"/dev/null", "Identify failed \n"},
    };
    for (const Case& c : cases) {
        // A report option: even a wrong turn could only read.
        ProcessResult r = run_process({MK_REAL_BINARY, c.path, "-t"}, {});
        EXPECT_EQ(r.out, banner() + "param  get\nparam  1 : " + c.path + "\nparam  2 : -t\n" + c.tail) << c.path;
        EXPECT_EQ(r.status, 1) << c.path;
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
