# SPDX-License-Identifier: Apache-2.0
# The two commands a newcomer needs: `make demo` and `make check`.
SHELL := /bin/bash
BUILD := build
# One clang tree for AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzers: the whole
# suite sanitized and every fuzz target, compiled once.
CLANG_BUILD := build-clang
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# ccache where the machine has it; a fresh machine builds without.
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# The standard headers and GoogleTest's precompiled once per tree (cmake/PrecompiledHeaders.cmake).
PCH := -DMK_PCH=ON
# The layers and the simulator model compiled in batches (cmake/UnityBuild.cmake), in the clang
# and demo trees. The plain tree keeps one object per file: the static programs and the installed
# archives take only the objects they need.
UNITY := -DMK_UNITY=ON

.PHONY: all deps deps-demo build configure check check-plain check-sanitized check-fuzz fuzz fuzz-build \
        clang-build kernel-tier check-system demo install package static clean

all: build

# Installs what the tests need with apt-get when it is missing (as root); the demo needs less.
deps:
	@tools/install-deps.sh check
deps-demo:
	@tools/install-deps.sh demo

# The plain tree is optimised as released (-O2) but without debugging information, which costs a
# third of its compiling; the clang tree keeps it for debugging a failure.
# TESTS=installed: only the tests that need the plain programs (`make check` runs the rest in the
# clang tree).
TESTS := ON
configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DMK_TESTS=$(TESTS) \
	  -DMK_UNITY=OFF $(PCH) $(LAUNCHER)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# Every test once. The plain tree builds only what is installed, the static programs and the
# kernel tier's, and runs the tests that need them (the kernel tier, the install, package and
# static-program tests); the clang tree runs the whole suite under ASan and UBSan, and each fuzz
# target briefly.
check: check-plain check-sanitized

check-plain: TESTS := installed
check-plain: build
	tests/kernel/run_tier.sh --prepare $(BUILD)
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

clang-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(CLANG_BUILD) -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -O1" \
	  -DMK_SANITIZE=ON -DMK_FUZZ=ON $(PCH) $(UNITY) $(LAUNCHER)
	cmake --build $(CLANG_BUILD) -j$(JOBS)

check-sanitized: clang-build
	ctest --test-dir $(CLANG_BUILD) --output-on-failure -j$(JOBS)

# The fuzz targets' short runs alone.
check-fuzz: clang-build
	ctest --test-dir $(CLANG_BUILD) --output-on-failure -R '^fuzz_'

fuzz-build: clang-build

# Each fuzz target for FUZZ_SECONDS over its seed corpus.
fuzz: fuzz-build
	@for t in $(CLANG_BUILD)/fuzz/fuzz_*; do \
	  fuzz/run_fuzzer.sh $$t fuzz/corpus/$${t##*/fuzz_} $(FUZZ_SECONDS) || exit 1; \
	done

# The real-kernel tier alone: the static programs, then one QEMU boot (installs QEMU as root).
kernel-tier: configure
	cmake --build $(BUILD) -j$(JOBS) --target kernel-tier-programs
	tests/kernel/run_tier.sh $(BUILD)

# The system tier: the package from `make package` on a booted Debian 12 with systemd under QEMU
# (installs QEMU and mmdebstrap as root; the root file system is cached in
# /var/cache/morrowkeep-system-tier). Status 77 is a skip, its reason printed.
check-system: package
	tests/system/run_tier.sh $(PACKAGE_BUILD)/packages || [ $$? = 77 ]

# Only the programs the tour runs, in a tree of their own without the tests, compiled without
# optimisation or debugging information (the simulator's time is virtual, so speed does not
# matter): the utility's simulator first, then the service's. Without precompiled headers: with
# one batch or two per layer, building them cost more than they saved. Only the compiler, cmake,
# make and the service's two header libraries are installed for it.
DEMO_BUILD := build-demo
demo: deps-demo
	cmake -S . -B $(DEMO_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DMK_TESTS=OFF -DMK_PCH=OFF $(UNITY) \
	  $(LAUNCHER)
	cmake --build $(DEMO_BUILD) -j$(JOBS) --target demo-utility-programs
	JOBS=$(JOBS) tools/demo.sh --build-service $(DEMO_BUILD)

# FullErase against dd on a loop device (root only); not part of `make check`.
.PHONY: bench
bench: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS) --target erase_bench
	$(BUILD)/bench/erase_bench

# The tools (utility, service command, man pages, completions, monitoring units) and the
# library (headers, static libraries, pkg-config and CMake files); DESTDIR is honoured. Only what
# is installed is built: no test, no simulator.
install: configure
	cmake --build $(BUILD) -j$(JOBS) --target installed-targets
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian packages morrowkeep and morrowkeep-dev, in build-package/packages/: a tree of their
# own, configured for /usr with Debian's hardening flags, with only the packaged targets built
# (no test, no simulator). MK_PACKAGE_MAINTAINER="Name <address>" sets the Maintainer field.
# Beside them the Ansible collection's tarball, morrowkeep-drives-VERSION.tar.gz.
PACKAGE_BUILD := build-package
package: deps
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DMK_TESTS=OFF $(LAUNCHER) \
	  $(if $(MK_PACKAGE_MAINTAINER),"-DMK_PACKAGE_MAINTAINER=$(MK_PACKAGE_MAINTAINER)")
	cmake --build $(PACKAGE_BUILD) -j$(JOBS) --target installed-targets
	cd $(PACKAGE_BUILD) && cpack
	ansible-galaxy collection build --force --output-path $(PACKAGE_BUILD)/packages ansible/morrowkeep/drives
	@ls -l $(PACKAGE_BUILD)/packages/*.deb $(PACKAGE_BUILD)/packages/*.tar.gz

# The static rescue programs: build/morrowkeep-static and build/morrowkeep-service-static.
static: configure
	cmake --build $(BUILD) -j$(JOBS) --target static-programs
	@ls -l $(BUILD)/morrowkeep-static $(BUILD)/morrowkeep-service-static 2>/dev/null || true

clean:
	rm -rf $(BUILD) $(CLANG_BUILD) $(PACKAGE_BUILD) $(DEMO_BUILD)
