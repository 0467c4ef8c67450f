// SPDX-License-Identifier: Apache-2.0
// Every JSON document morrowkeep-service-sim prints in a run of the service tests, kept with the
// test and the command line that gave it, and validated against the published schemas
// (docs/schema/) by one python3-jsonschema process: at the end of the test program's run, or,
// under ctest, by the test that runs after all the service tests.
#pragma once

#include <string>
#include <vector>

// Keeps `out` when it is a JSON document; `args` as given to the program.
void record_json_document(const std::vector<std::string>& args, const std::string& out);

// Runs the validator over `folder` (documents as record_json_document writes them) against the
// schemas of the source tree. Returns its exit status (0 all valid, 1 some not, 77 jsonschema
// missing) with what it printed in `report`.
int validate_json_documents(const std::string& folder, std::string* report);
