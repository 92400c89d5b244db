# SPDX-FileCopyrightText: 2026 The brisna developers
# SPDX-License-Identifier: MIT
# Thin wrapper around CMake: every target installs what is missing first.
BUILD_DIR ?= build
SANITIZE_BUILD_DIR ?= $(BUILD_DIR)/sanitize
FUZZ_BUILD_DIR ?= $(BUILD_DIR)/fuzz
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Seconds of fuzzing in `make test`: the parser, and each whole-path form (in-process and end to end);
# `make fuzz` runs each form for FUZZ_SECONDS.
FUZZ_SMOKE_SECONDS ?= 60
FUZZ_SMOKE_PATH_SECONDS ?= 40
FUZZ_SECONDS ?= 1800
# Non-empty runs `make demo` on Wayland.
WAYLAND ?=

PACKAGE_DIR ?= $(BUILD_DIR)/package

.PHONY: all deps configure build test test-plain test-sanitize licence-check package-check fuzz-smoke fuzz bench run demo clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD_DIR) --parallel $(JOBS)

# Every test: the licence of every file, the suite, a bounded fuzzing run, the suite again under
# ASan and UBSan, and the Debian packages.
test: licence-check test-plain fuzz-smoke test-sanitize package-check

# Every file says under which licence it is (the REUSE rules, checked by Debian's reuse).
licence-check: deps
	@reuse lint --quiet || { reuse lint | tail -n 30; exit 1; }

test-plain: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --parallel $(JOBS)

test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRISNA_SANITIZE=ON $(CMAKE_FLAGS)
	@cmake --build $(SANITIZE_BUILD_DIR) --parallel $(JOBS)
	@scripts/test-sanitize $(SANITIZE_BUILD_DIR) $(JOBS)

# The Debian packages of packaging/debian, built without tests from the work tree in $(PACKAGE_DIR),
# checked with lintian and, unpacked (never installed), for their layout, run paths and symbols.
package-check: deps
	@scripts/package-check $(PACKAGE_DIR) $(JOBS)

# The end-to-end form drives the zond of the main build.
fuzz-smoke: build
	@scripts/fuzz $(FUZZ_BUILD_DIR) $(FUZZ_SMOKE_SECONDS) $(FUZZ_SMOKE_PATH_SECONDS) $(BUILD_DIR)

fuzz: build
	@scripts/fuzz $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) $(FUZZ_SECONDS) $(BUILD_DIR)

# Benchmarks: prints tables of figures, asserts no time.
bench: build
	@scripts/bench $(BUILD_DIR)

# What zond needs to run from the build tree, and the requester the demos send with: no test.
RUN_TARGETS = zond drevana drevana_translations widgets_translations ask-requester

run: configure
	@cmake --build $(BUILD_DIR) --parallel $(JOBS) --target $(RUN_TARGETS)
	@scripts/run-host $(BUILD_DIR)

# WAYLAND=1 shows the dialog natively on Wayland, on a private headless sway.
demo: configure
	@cmake --build $(BUILD_DIR) --parallel $(JOBS) --target $(RUN_TARGETS)
	@if [ -n "$(WAYLAND)" ]; then scripts/demo-wayland $(BUILD_DIR); else scripts/demo $(BUILD_DIR); fi

clean:
	rm -rf $(BUILD_DIR)
