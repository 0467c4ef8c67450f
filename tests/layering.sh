#!/bin/sh
# Checks that every source under SRC (default: the src/ beside this script) includes only headers
# of its own layer and of the layers below it, as the build targets link them. Headers are
# included by their path from src/, as "device/identify.h" or <morrowkeep/device/identify.h>;
# anything else in quotes fails too, and nothing under src/ may include the simulator.
src=${1:-$(dirname "$0")/../src}
files=$(cd "$src" && find . -type f \( -name '*.cpp' -o -name '*.h' \) | sed 's|^\./||' | sort)
[ -n "$files" ] || { echo "no sources under $src: the check is blind"; exit 1; }

cd "$src" && echo "$files" | xargs awk '
BEGIN {
    # The layers each folder may include, its own first. The front ends (cli, service) are on
    # top; the library layers never reach them.
    allowed["sys"] = "sys"
    allowed["device"] = "device sys"
    allowed["snapshot"] = "snapshot device sys"
    allowed["vendor"] = "vendor device sys"
    allowed["erase"] = "erase vendor device sys"
    allowed["inifile"] = "inifile sys"
    allowed["firmware"] = "firmware vendor inifile device sys"
    allowed["health"] = "health vendor device sys"
    allowed["cli"] = "cli snapshot device sys"
    allowed["service"] = "service firmware erase health vendor snapshot inifile device sys"
}
FNR == 1 {
    layer = FILENAME
    sub(/\/.*/, "", layer)
    if (layer == FILENAME || !(layer in allowed)) {
        printf "src/%s: not in a known layer folder (add it to tests/layering.sh and the build)\n", FILENAME
        bad = 1
        nextfile
    }
}
/^[ \t]*#[ \t]*include[ \t]*"/ || /^[ \t]*#[ \t]*include[ \t]*<(sim|morrowkeep)\// {
    inc = $0
    sub(/^[^"<]*["<]/, "", inc)
    sub(/[">].*$/, "", inc)
    # <morrowkeep/device/identify.h>, as programs outside the tree include it, is "device/identify.h".
    if ($0 ~ /</) sub(/^morrowkeep\//, "", inc)
    target = inc
    sub(/\/.*/, "", target)
    where = "src/" FILENAME ":" FNR ": includes \"" inc "\": "
    if (target == inc || index(inc, "..")) {
        print where "include headers by their path from src/"
        bad = 1
    } else if (target == "sim") {
        print where "nothing under src/ may include the simulator"
        bad = 1
    } else if (index(" " allowed[layer] " ", " " target " ") == 0) {
        print where layer " may include only " allowed[layer]
        bad = 1
    }
}
END {
    if (!bad) printf "%d sources, every include within its layer\x27s reach\n", ARGC - 1
    exit bad
}'
