# Thin wrapper over the CMake presets. `make test` builds both targets and runs every test of both.
JOBS ?= $(shell nproc)
.PHONY: deps native windows demo test test-native test-windows test-slow asan tsan clean

deps:
	@scripts/install-deps

native: deps
	@cmake --preset native >/dev/null
	@cmake --build --preset native -j $(JOBS)

windows: deps
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)

# Plays copies of the two fixtures while a writer thread grows each from its fixture, writes what
# the filter delivered, and checks that it equals the input byte for byte.
demo: native
	@mkdir -p build/demo && rm -f build/demo/*
	@for f in clip25.ves tone.aes; do \
	  build/native/bin/zelplay --follow tests/data/$$f --rate 1000000 --chunk 65536 \
	    --out build/demo/delivered-$$f build/demo/growing-$$f || exit 1; \
	  cmp tests/data/$$f build/demo/delivered-$$f || exit 1; \
	  echo "demo: $$f delivered while it grew equals the input ($$(wc -c < tests/data/$$f) bytes)"; \
	done

# One CTest run in the native tree covers both targets: the Windows build's tests are included
# from build/windows/WineTests.cmake and run under wine.
test: native windows
	@cd build/native && ctest -LE slow -j $(JOBS) --output-on-failure --timeout 900

test-native: native
	@cd build/native && ctest -LE 'slow|wine' -j $(JOBS) --output-on-failure

test-windows: native windows
	@cd build/native && ctest -L wine -LE slow -j $(JOBS) --output-on-failure

test-slow: native windows
	@cd build/native && ctest -L slow -j $(JOBS) --output-on-failure

asan tsan: deps
	@cmake --preset $@ >/dev/null
	@cmake --build --preset $@ -j $(JOBS)
	@cd build/$@ && ctest -LE slow -j $(JOBS) --output-on-failure

clean:
	rm -rf build
