# Thin wrapper over the CMake presets. `make test` builds both targets and runs every test of both.
JOBS ?= $(shell nproc)
.PHONY: deps-all format native windows demo test test-native test-windows test-slow dist asan tsan asan-build tsan-build fuzz bench clean

# Each target first installs the package groups it needs (see scripts/install-deps); `make test`
# needs all of them.

# Formats every C and C++ source with the tree's .clang-format (make test checks it).
format:
	@scripts/install-deps format
	@scripts/format

native:
	@scripts/install-deps native
	@cmake --preset native >/dev/null
	@cmake --build --preset native -j $(JOBS)

# Both Windows DLLs: 64-bit (build/windows) and 32-bit x86 (build/windows32), with their tests.
windows:
	@scripts/install-deps windows
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)
	@cmake --preset windows32 >/dev/null
	@cmake --build --preset windows32 -j $(JOBS)

# Plays growing copies of the fixtures in every mode and checks that what was delivered equals
# the input, then draws the traces and the decoded thumbnails into $(PICTURES): build/demo, or
# docs for the pictures the README shows (make demo PICTURES=docs). See scripts/demo.
PICTURES ?= build/demo
demo:
	@scripts/install-deps demo
	@JOBS=$(JOBS) scripts/demo $(PICTURES)

# One CTest run in the native tree covers every target: the Windows builds' tests are included
# from build/windows/WineTests.cmake and build/windows32/WineTests.cmake and run under wine.
# The asan (ASan + UBSan) and tsan builds' tests are included the same way.
test: deps-all native windows asan-build tsan-build
	@cd build/native && ctest -LE slow -j $(JOBS) --output-on-failure --timeout 900

test-native: native
	@scripts/install-deps format demo
	@cd build/native && ctest -LE 'slow|wine|asan|tsan' -j $(JOBS) --output-on-failure

test-windows: native windows
	@scripts/install-deps decoders
	@cd build/native && ctest -L wine -LE slow -j $(JOBS) --output-on-failure

test-slow: native windows
	@scripts/install-deps decoders
	@cd build/native && ctest -L slow -j $(JOBS) --output-on-failure

asan-build tsan-build:
	@scripts/install-deps native
	@cmake --preset $(@:-build=) >/dev/null
	@cmake --build --preset $(@:-build=) -j $(JOBS)

asan tsan: %: %-build
	@cd build/$@ && ctest -LE slow -j $(JOBS) --output-on-failure

# The release archives in dist/ (scripts/dist): the Windows zip and the Linux tarball.
dist: native windows
	@scripts/install-deps dist
	@scripts/dist

# libFuzzer targets (clang, ASan + UBSan), each for FUZZ_SECONDS (default 60) from its seed corpus.
fuzz:
	@scripts/install-deps fuzz
	@scripts/fuzz

# Benchmarks against dd and cat, natively and under wine (BENCH_GIB, default 2); not part of test.
bench:
	@scripts/install-deps bench
	@scripts/bench

deps-all:
	@scripts/install-deps all

clean:
	rm -rf build dist
