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

windows:
	@scripts/install-deps windows
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)

# Plays copies of the two fixtures while a writer thread grows each from its fixture, writes what
# the filter delivered, and checks that it equals the input byte for byte; then the latency of the
# default and the live mode, a timeshift playback with seeks, and --watch with a writer process.
# Then draws the traces of the default and the live mode (demo-trace.png, scripts/plot-trace) and
# decodes the growing video into thumbnails (demo-contact-sheet.png), into $(PICTURES):
# build/demo, or docs for the pictures the README shows (make demo PICTURES=docs).
PICTURES ?= build/demo
demo:
	@scripts/install-deps demo
	@cmake --preset native >/dev/null
	@cmake --build --preset native -j $(JOBS) --target zelplay zelwriter ZelPushSource
	@rm -rf build/demo && mkdir -p build/demo
	@for f in clip25.ves tone.aes; do \
	  build/native/bin/zelplay -q --follow tests/data/$$f --rate 1000000 --chunk 65536 \
	    --out build/demo/delivered-$$f build/demo/growing-$$f || exit 1; \
	  cmp tests/data/$$f build/demo/delivered-$$f || exit 1; \
	  echo "demo: $$f delivered while it grew equals the input ($$(wc -c < tests/data/$$f) bytes)"; \
	done
	@echo "demo: the same growing audio file, default mode (the writer signals 2 s after its last byte)"
	@build/native/bin/zelplay -q --follow tests/data/tone.aes --rate 1000000 --chunk 16384 --hold 2000 \
	  --out build/demo/default-tone.aes build/demo/growing-default.aes
	@echo "demo: and in live mode (zelplay --live: wake on growth, partial blocks, events)"
	@build/native/bin/zelplay -q --live --follow tests/data/tone.aes --rate 1000000 --chunk 16384 \
	  --out build/demo/live-tone.aes build/demo/growing-live.aes
	@cmp tests/data/tone.aes build/demo/default-tone.aes && cmp tests/data/tone.aes build/demo/live-tone.aes && \
	  echo "demo: both outputs equal the input"
	@echo "demo: timeshift (zelplay --live --timeshift): the length grows with the recording; seek to 6 s,"
	@echo "demo: back to 2 s once playback has passed 6 s, then to the live edge once it has passed 2 s"
	@build/native/bin/zelplay --live --timeshift --seek 6,2,end \
	  --follow tests/data/clip25.ves --rate 100000 --chunk 16384 --out build/demo/timeshift.ves \
	  build/demo/growing-timeshift.ves
	@echo "demo: zelplay --watch while zelwriter, another process, appends the audio file and closes it"
	@build/native/bin/zelwriter --rate 1000000 --chunk 16384 tests/data/tone.aes build/demo/watched-tone.aes | \
	  { read opened; build/native/bin/zelplay -q --watch --out build/demo/watch-tone.aes \
	    build/demo/watched-tone.aes; cat >/dev/null; }
	@cmp tests/data/tone.aes build/demo/watch-tone.aes && \
	  echo "demo: the watched output equals the input; the stream ended at the writer's close"
	@echo "demo: clip25.ves grown at 100 kB/s, traced in the default and the live mode"
	@build/native/bin/zelplay -q --follow tests/data/clip25.ves --rate 100000 --chunk 16384 \
	  --trace build/demo/trace-default.csv build/demo/traced-default.ves
	@build/native/bin/zelplay -q --live --follow tests/data/clip25.ves --rate 100000 --chunk 16384 \
	  --trace build/demo/trace-live.csv build/demo/traced-live.ves
	@scripts/plot-trace --title "clip25.ves written at 100 kB/s in chunks of 16 KiB" $(PICTURES)/demo-trace.png \
	  build/demo/trace-default.csv="default mode: 1 MiB blocks, released by the end of writing" \
	  build/demo/trace-live.csv="live mode (zelplay --live): partial blocks as the file grows"
	@scripts/plot-trace build/demo/trace.svg build/demo/trace-default.csv="default mode" \
	  build/demo/trace-live.csv="live mode"
	@echo "demo: clip25.ves decoded live while it grows, a thumbnail per second of stream time"
	@build/native/bin/zelplay -q --live --follow tests/data/clip25.ves --rate 1000000 --chunk 16384 \
	  --thumbs build/demo/thumbs build/demo/decoded.ves
	@cp build/demo/thumbs/contact-sheet.png $(PICTURES)/demo-contact-sheet.png
	@echo "demo: wrote $(PICTURES)/demo-contact-sheet.png"

# One CTest run in the native tree covers both targets: the Windows build's tests are included
# from build/windows/WineTests.cmake and run under wine.
# The asan (ASan + UBSan) and tsan builds' tests are included the same way.
test: deps-all native windows asan-build tsan-build
	@cd build/native && ctest -LE slow -j $(JOBS) --output-on-failure --timeout 900

test-native: native
	@scripts/install-deps format demo
	@cd build/native && ctest -LE 'slow|wine|asan|tsan' -j $(JOBS) --output-on-failure

test-windows: native windows
	@cd build/native && ctest -L wine -LE slow -j $(JOBS) --output-on-failure

test-slow: native windows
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
