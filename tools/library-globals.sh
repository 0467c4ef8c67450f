#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Lists the maintenance library's mutable globals as the compiler laid them out: objects in .data
# and .bss, and per-thread ones in .tdata and .tbss (marked "thread"), at namespace scope or
# static in a function, of the library's layers and the real seam. Constants (.rodata,
# .data.rel.ro), guard variables and the compiler's own are left out. BUILD: a configured and
# built tree (default: build).
set -eu
b=${1:-build}
for a in "$b"/libmk_device.a "$b"/libmk_snapshot.a "$b"/libmk_vendor.a "$b"/libmk_erase.a "$b"/libmk_firmware.a \
         "$b"/libmk_inifile.a $(ls "$b"/libmk_sys.a 2>/dev/null) "$b"/CMakeFiles/mk_sys_linux_*.dir/src/sys/*.o; do
  objdump -t "$a" | awk '{
    for (i = 1; i <= NF; i++)
      if ($i ~ /^\.(t?bss|t?data)($|\.)/ && $i !~ /^\.data\.rel\.ro/) {
        if ($0 ~ / O / || $i ~ /^\.t/) print ($i ~ /^\.t/ ? "thread " : "") $NF
        break
      }
  }'
done | grep -v -e '_ZGV' -e 'DW\.ref' | c++filt | sed 's/(std::__cxx11::basic_string.*)::/(...)::/' | sort -u
