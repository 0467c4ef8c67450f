# The two commands a newcomer needs: `make demo` and `make check`.
SHELL := /bin/bash
BUILD := build
ASAN_BUILD := build-asan
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all deps build check check-plain check-sanitized check-fuzz fuzz fuzz-build kernel-tier demo install clean

all: build

# Installs the compiler, cmake and GoogleTest with apt-get when they are missing (as root).
deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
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

demo: build
	tools/demo.sh $(BUILD)

# FullErase against dd on a loop device (root only); not part of `make check`.
.PHONY: bench
bench: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS) --target erase_bench
	$(BUILD)/bench/erase_bench

install: build
	install -D -m 0755 $(BUILD)/morrowkeep $(DESTDIR)$(PREFIX)/sbin/morrowkeep
	install -D -m 0644 docs/morrowkeep.8 $(DESTDIR)$(PREFIX)/share/man/man8/morrowkeep.8

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
