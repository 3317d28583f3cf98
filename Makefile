# Convenience front end over CMake. `make test` builds and runs every test,
# in a release build and again under AddressSanitizer + UBSan, then the
# tests of the code that runs on several threads under ThreadSanitizer.
# `make install PREFIX=/opt/csdkit` installs the programs, the library, its
# headers, its CMake and pkg-config files and the manual pages
# (PREFIX defaults to /usr/local; DESTDIR is honoured).
JOBS ?= 2
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# The tests of what one thread hands to another: the decoder's two threads,
# the encoder's second thread (one thread against two, a thread that cannot
# start, progress, callbacks that throw), the thread helper and the CSD
# library's workers. Tests of what the encoder chooses, or of reusing a
# context, run on the same threads but find no race the others miss, and
# stay in the release and sanitizer runs. A ctest pattern: the tests run as
# separate processes, side by side.
TSAN_TESTS = ^(DecodeThreads\..*|DecodeContext\..*|EncoderStream\..*|EncoderContext\.(OneThreadEqualsTwo|AThreadThatCannotStartStillPacks|ProgressCountsPackedBytes)|CallbackThrows\..*|OrderedWork\..*|CsdLibrary\.(ReportsAreData|ACallbackThatThrowsReachesTheCaller))$$
# The sanitizer builds: optimised lightly, with line tables only (enough
# for the reports' stack traces); full debug information tripled the time
# these builds take to compile.
SAN_TYPE = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO='-O1 -g1 -DNDEBUG'
PREFIX ?= /usr/local
# What the demo runs: the two programs and the stand-in MORVEX and QUILBEX.
DEMO_TARGETS = csdkit csdinstall MORVEX QUILBEX

.PHONY: all build configure test test-release test-asan test-tsan demo install bench bench-expand clean

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test-release: build
	cd $(BUILD) && ctest -j$(JOBS) --output-on-failure

test-asan:
	cmake -S . -B $(ASAN_BUILD) $(SAN_TYPE) -DCSDKIT_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j$(JOBS) --output-on-failure

test-tsan:
	cmake -S . -B $(TSAN_BUILD) $(SAN_TYPE) -DCSDKIT_PGO=OFF \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target csdkit_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1 \
	  ctest -j$(JOBS) --output-on-failure -R '$(TSAN_TESTS)'

test: test-release test-asan test-tsan

demo: configure
	cmake --build $(BUILD) -j$(JOBS) --target $(DEMO_TARGETS)
	demo/run-demo.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix "$(PREFIX)"

bench: build
	bench/run.sh $(BUILD)
	python3 bench/expand_speed.py --build $(BUILD) $(EXPAND_ARGS)

# Expansion speed only: csdkit expand -T 1 and -T 2 next to xz -d (gzip -d and
# zstd -d too with EXPAND_ARGS=--others).
bench-expand: build
	python3 bench/expand_speed.py --build $(BUILD) $(EXPAND_ARGS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
