# The two commands a newcomer needs: `make demo` and `make check`.
SHELL := /bin/bash
BUILD := build
ASAN_BUILD := build-asan
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all deps build check check-plain check-sanitized kernel-tier demo install clean

all: build

# Installs the compiler, cmake and GoogleTest with apt-get when they are missing (as root).
deps:
	@tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

# The whole suite twice: plainly, then under AddressSanitizer and UndefinedBehaviorSanitizer.
check: check-plain check-sanitized

check-plain: build
	tests/kernel/run_tier.sh --prepare $(BUILD)
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

check-sanitized: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DMK_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

# The real-kernel tier alone: the static programs, then one QEMU boot (installs QEMU as root).
kernel-tier: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS) --target kernel-tier-programs
	tests/kernel/run_tier.sh $(BUILD)

demo: build
	tools/demo.sh $(BUILD)

install: build
	install -D -m 0755 $(BUILD)/morrowkeep $(DESTDIR)$(PREFIX)/sbin/morrowkeep

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
