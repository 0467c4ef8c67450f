// The collection as Ansible's own tools see it: ansible-galaxy builds and installs it, ansible-doc
// renders every module, each module's documented options are its argument spec, and the sanity
// tests that need nothing from a package registry pass.
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "fleet_fixture.h"
#include "support/files.h"

namespace {

using fleet::Collection;
using nlohmann::json;

// The Python that Debian's ansible-core is installed for, whatever python3 PATH finds first.
const char kPython[] = "/usr/bin/python3";

// ansible-doc's document of one module of the installed collection.
json module_doc(const ProcessResult& r, const std::string& name) {
    // Parsing with exceptions off turns bad output into a discarded value rather than a throw.
    // Both bad output and a missing entry come back as null, which callers read as "no document".
    // ansible-doc --json keys its output by the module's full name.
    json doc = json::parse(r.out, nullptr, false);
    if (doc.is_discarded() || !doc.contains("morrowkeep.drives." + name)) return json();
    return doc["morrowkeep.drives." + name];
}

// An option as both sides can say it; what one leaves out takes Ansible's default.
json option_form(const json& o) {
    // Absent keys take Ansible's defaults, so {} and {"type":"str"} both become type "str",
    // required false. default, choices and elements become null when absent, so both forms always
    // carry the same five keys and can be compared key by key.
    json f;
    f["type"] = o.value("type", "str");
    f["required"] = o.value("required", false);
    for (const char* key : {"default", "choices", "elements"}) f[key] = o.contains(key) ? o[key] : json();
    return f;
}

// Every way the documented options differ from the argument spec, one line each.
std::vector<std::string> differences(const json& documented, const json& spec) {
    // Each documented option is compared on every key of its normalized form. s[key] always exists
    // because option_form fills the same keys on both sides. Example: documented elements int
    // against spec str gives "devices: elements \"int\" documented, \"str\" in the argument spec".
    std::vector<std::string> found;
    for (const auto& [name, option] : documented.items()) {
        if (!spec.contains(name)) {
            found.push_back(name + ": documented only");
            continue;
        }
        json d = option_form(option), s = option_form(spec[name]);
        for (const auto& [key, value] : d.items())
            if (value != s[key])
                found.push_back(name + ": " + key + " " + value.dump() + " documented, " + s[key].dump() +
                                " in the argument spec");
    }
    // Options on both sides were already compared above, so this pass only adds those the
    // documentation lacks.
    for (const auto& [name, option] : spec.items())
        if (!documented.contains(name)) found.push_back(name + ": in the argument spec only");
    return found;
}

class CollectionTest : public Collection {
protected:
    // EXPECT rather than ASSERT lets a failed run still return; module_doc then gives null, which
    // module_differences reports.
    json doc_json(const std::string& name) {
        ProcessResult r = ansible({"ansible-doc", "--json", "morrowkeep.drives." + name});
        EXPECT_EQ(r.status, 0) << r.err;
        return module_doc(r, name);
    }
    json argument_spec(const std::string& name) {
        // The helper script runs with kPython against the test's collections folder. Its JSON is
        // read for an "argument_spec" key in module_differences.
        ProcessResult r = ansible({kPython, std::string(MK_ANSIBLE_TEST_DIR) + "/argument_spec.py", path("collections"),
                                   "morrowkeep.drives." + name});
        EXPECT_EQ(r.status, 0) << r.err;
        json spec = json::parse(r.out, nullptr, false);
        return spec.is_discarded() ? json() : spec;
    }
    std::vector<std::string> module_differences(const std::string& name) {
        json doc = doc_json(name), spec = argument_spec(name);
        // A missing side becomes one difference line instead of an exception, so the test fails
        // with a readable message naming the module.
        if (doc.is_null() || spec.is_null()) return {"no document or no argument spec for " + name};
        // A module with no documented options compares as an empty object, so each spec option is
        // reported "in the argument spec only".
        return differences(doc["doc"].value("options", json::object()), spec["argument_spec"]);
    }
};

TEST_F(CollectionTest, BuildsAndInstallsWithItsModulesPlaybooksAndVersion) {
    const std::vector<std::string> files = {"MANIFEST.json",
                                            "FILES.json",
                                            "README.md",
                                            "meta/runtime.yml",
                                            "plugins/module_utils/service.py",
                                            "plugins/modules/drive_facts.py",
                                            "plugins/modules/drive_health.py",
                                            "plugins/modules/drive_erase.py",
                                            "plugins/modules/drive_firmware.py",
                                            "playbooks/rolling_firmware_update.yml",
                                            "playbooks/decommission_erase.yml"};
    // Checks the installed tree rather than the tarball, so both the build and the install must
    // have carried each file.
    for (const std::string& f : files) EXPECT_TRUE(path_exists(installed_ + "/" + f)) << f << " not installed";
    json manifest = json::parse(read_file(installed_ + "/MANIFEST.json"), nullptr, false);
    ASSERT_FALSE(manifest.is_discarded());
    EXPECT_EQ(manifest["collection_info"].value("namespace", ""), "morrowkeep");
    EXPECT_EQ(manifest["collection_info"].value("name", ""), "drives");
    // The collection's version is the project's, as the packages' is.
    EXPECT_EQ(manifest["collection_info"].value("version", ""), MK_PROJECT_VERSION);
    // Nothing of a build or a test run is packed.
    ProcessResult listing = ansible({"tar", "-tzf", tarball_});
    ASSERT_EQ(listing.status, 0) << listing.err;
    for (const char* stray : {".pyc", "__pycache__", "tests/output", ".tar.gz"})
        EXPECT_EQ(listing.out.find(stray), std::string::npos) << stray << " in the tarball:\n" << listing.out;
}

TEST_F(CollectionTest, AnsibleDocRendersEveryModule) {
    ProcessResult listed = ansible({"ansible-doc", "-t", "module", "-l", "--json", "morrowkeep.drives"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // An unparsable listing leaves names empty, so the comparison below fails and prints the raw
    // output.
    json list = json::parse(listed.out, nullptr, false);
    std::set<std::string> names;
    if (!list.is_discarded())
        for (const auto& [name, description] : list.items()) names.insert(name);
    std::set<std::string> expected;
    for (const std::string& m : fleet::module_names()) expected.insert("morrowkeep.drives." + m);
    EXPECT_EQ(names, expected) << listed.out;

    for (const std::string& name : fleet::module_names()) {
        SCOPED_TRACE(name);
        ProcessResult text = ansible({"ansible-doc", "morrowkeep.drives." + name});
        EXPECT_EQ(text.status, 0) << text.err;
        EXPECT_TRUE(text.err.find("ERROR") == std::string::npos) << text.err;
        // The heading names the module in capitals.
        std::string heading = "MORROWKEEP.DRIVES." + name;
        // The cast to unsigned char keeps std::toupper defined for bytes above 127.
        for (char& c : heading) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& part : {heading, std::string("OPTIONS"), std::string("EXAMPLES:"),
                                        std::string("RETURN VALUES:"), std::string("service")})
            EXPECT_NE(text.out.find(part), std::string::npos) << part << " missing from:\n" << text.out;
        json doc = doc_json(name);
        ASSERT_FALSE(doc.is_null());
        // These come from the JSON document; the checks above only read the rendered text.
        EXPECT_FALSE(doc["doc"].value("short_description", "").empty());
        EXPECT_FALSE(doc["doc"].value("description", json::array()).empty());
        EXPECT_FALSE(doc.value("examples", "").empty());
        EXPECT_FALSE(doc.value("return", json::object()).empty());
        EXPECT_TRUE(doc["doc"]["options"].contains("service"));
    }
}

TEST_F(CollectionTest, DocumentedOptionsAreEachModulesArgumentSpec) {
    for (const std::string& name : fleet::module_names()) {
        std::vector<std::string> found = module_differences(name);
        std::string text;
        // All of a module's differences are joined one per line, so one failure shows every
        // mismatch at once.
        for (const std::string& f : found) text += f + "\n";
        EXPECT_TRUE(found.empty()) << name << ":\n" << text;
    }
}

// The comparison above is only worth its verdict if it sees a difference: each case changes the
// installed module's documentation and expects to be told.
TEST_F(CollectionTest, ADocumentationThatDiffersFromTheSpecIsFound) {
    // from is replaced by to in the installed module file, and difference must appear in what
    // module_differences reports. Example: renaming config to configuration leaves the spec's
    // config undocumented, giving "config: in the argument spec only".
    struct Case {
        const char* module;
        const char* from;  // in DOCUMENTATION
        const char* to;
        const char* difference;
    } cases[] = {
        {"drive_health", "    type: list\n    elements: str\n", "    type: list\n    elements: int\n",
         "devices: elements \"int\" documented, \"str\" in the argument spec"},
        {"drive_erase", "    default: none\n", "    default: full\n", "verify: default \"full\" documented"},
        {"drive_erase", "    type: str\n    required: true\n  method:", "    type: str\n  method:",
         "device: required false documented, true in the argument spec"},
        {"drive_firmware", "\n  config:\n", "\n  configuration:\n", "config: in the argument spec only"},
        {"drive_facts", "    type: path\n    default: morrowkeep-service\n",
         "    type: str\n    default: morrowkeep-service\n",
         "service: type \"str\" documented, \"path\" in the argument spec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.module) + ": " + c.to);
        std::string file = installed_ + "/plugins/modules/" + c.module + ".py";
        std::string original = read_file(file);
        size_t at = original.find(c.from);
        // If from is not in the file, the edit could change nothing, so the test stops rather than
        // pass on an unchanged module.
        ASSERT_NE(at, std::string::npos) << c.from;
        // Only the first occurrence of from is replaced.
        write_file(file, original.substr(0, at) + c.to + original.substr(at + std::string(c.from).size()));
        std::vector<std::string> found = module_differences(c.module);
        // The file is restored before the check, so a failed expectation does not leave later
        // cases reading an edited module.
        write_file(file, original);
        std::string text;
        for (const std::string& f : found) text += f + "\n";
        // This is a substring match, so a case may give only the start of a line, as the verify
        // case does.
        EXPECT_NE(text.find(c.difference), std::string::npos) << text;
    }
}

// ansible-test wants the collection under ansible_collections/NAMESPACE/NAME and is run from there.
// The sanity tests left out install their own packages from a registry (ansible-doc, import,
// pep8, pylint, validate-modules, yamllint, ...), which these machines cannot reach.
TEST_F(CollectionTest, SanityTestsThatRunOfflinePass) {
    std::string root = path("src/ansible_collections/morrowkeep");
    ProcessResult copied = ansible(
        {"sh", "-c", "mkdir -p \"$1\" && cp -r \"$2\" \"$1/drives\"", "sh", root, MK_COLLECTION_DIR});
    ASSERT_EQ(copied.status, 0) << copied.err;
    ProcessResult version = ansible({kPython, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"});
    ASSERT_EQ(version.status, 0);
    // Keeps the first line, e.g. "3.11", so ansible-test checks with the same interpreter version
    // as kPython.
    std::string python = version.out.substr(0, version.out.find('\n'));
    const std::vector<std::string> tests = {"compile",
                                            "action-plugin-docs",
                                            "empty-init",
                                            "future-import-boilerplate",
                                            "line-endings",
                                            "metaclass-boilerplate",
                                            "no-assert",
                                            "no-basestring",
                                            "no-dict-iteritems",
                                            "no-dict-iterkeys",
                                            "no-dict-itervalues",
                                            "no-get-exception",
                                            "no-illegal-filenames",
                                            "no-main-display",
                                            "no-smart-quotes",
                                            "no-unicode-literals",
                                            "replace-urlopen",
                                            "shebang",
                                            "symlinks",
                                            "use-argspec-type-path",
                                            "use-compat-six"};
    std::vector<std::string> argv = {"ansible-test", "sanity", "--python", python, "--color", "no"};
    // Each sanity test needs its own --test flag.
    for (const std::string& t : tests) argv.insert(argv.end(), {"--test", t});
    // Runs from the copy's drives folder, the place ansible-test is run from.
    ProcessResult r = ansible(argv, {}, root + "/drives");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A zero status alone does not show that a test ran, so each test's banner must appear in the
    // output.
    for (const std::string& t : tests)
        EXPECT_NE(r.out.find("Running sanity test \"" + t + "\""), std::string::npos) << t << " did not run:\n"
                                                                                      << r.out;
    // Any "ERROR" in the output fails the test, even with a zero status.
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
}

}  // namespace
