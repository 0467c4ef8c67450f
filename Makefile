# The two commands a newcomer needs: `make demo` and `make check`.
SHELL := /bin/bash
BUILD := build
ASAN_BUILD := build-asan
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all deps build check check-plain check-sanitized demo install clean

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
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

check-sanitized: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DMK_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

demo: build
	tools/demo.sh $(BUILD)

install: build
	install -D -m 0755 $(BUILD)/morrowkeep $(DESTDIR)$(PREFIX)/sbin/morrowkeep
	install -D -m 0644 docs/morrowkeep.8 $(DESTDIR)$(PREFIX)/share/man/man8/morrowkeep.8

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
