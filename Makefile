# The two commands a newcomer needs: `make demo` and `make check`.
SHELL := /bin/bash
BUILD := build
ASAN_BUILD := build-asan
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all deps build configure check check-plain check-sanitized check-fuzz fuzz fuzz-build kernel-tier demo install \
        package static clean

all: build

# Installs the compiler, cmake and GoogleTest with apt-get when they are missing (as root).
deps:
	@tools/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# The whole suite twice: plainly, then under AddressSanitizer and UndefinedBehaviorSanitizer;
# then each fuzz target for a few seconds.
check: check-plain check-sanitized check-fuzz

check-plain: build
	tests/kernel/run_tier.sh --prepare $(BUILD)
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

check-sanitized: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DMK_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMK_FUZZ=ON -DMK_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j$(JOBS)

check-fuzz: fuzz-build
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure

# Each fuzz target for FUZZ_SECONDS over its seed corpus.
fuzz: fuzz-build
	@for t in $(FUZZ_BUILD)/fuzz/fuzz_*; do \
	  fuzz/run_fuzzer.sh $$t fuzz/corpus/$${t##*/fuzz_} $(FUZZ_SECONDS) || exit 1; \
	done

# The real-kernel tier alone: the static programs, then one QEMU boot (installs QEMU as root).
kernel-tier: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS) --target kernel-tier-programs
	tests/kernel/run_tier.sh $(BUILD)

# Only the programs the tour runs, in a tree of their own without the tests, compiled without
# optimisation or debugging information (the simulator's time is virtual, so speed does not
# matter), so that a fresh clone reaches the tour after the least compiling.
DEMO_BUILD := build-demo
demo: deps
	cmake -S . -B $(DEMO_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DMK_TESTS=OFF
	cmake --build $(DEMO_BUILD) -j$(JOBS) --target demo-programs
	tools/demo.sh $(DEMO_BUILD)

# FullErase against dd on a loop device (root only); not part of `make check`.
.PHONY: bench
bench: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS) --target erase_bench
	$(BUILD)/bench/erase_bench

# The tools (utility, service command, man pages, completions, monitoring units) and the
# library (headers, static libraries, pkg-config and CMake files); DESTDIR is honoured.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian packages morrowkeep and morrowkeep-dev, in build-package/packages/: a tree of their
# own, configured for /usr with Debian's hardening flags, without the tests.
PACKAGE_BUILD := build-package
package: deps
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DMK_TESTS=OFF
	cmake --build $(PACKAGE_BUILD) -j$(JOBS)
	cd $(PACKAGE_BUILD) && cpack
	@ls -l $(PACKAGE_BUILD)/packages/*.deb

# The static rescue programs: build/morrowkeep-static and build/morrowkeep-service-static.
static: configure
	cmake --build $(BUILD) -j$(JOBS) --target static-programs
	@ls -l $(BUILD)/morrowkeep-static $(BUILD)/morrowkeep-service-static 2>/dev/null || true

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD) $(DEMO_BUILD)
