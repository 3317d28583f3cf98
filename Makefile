# Convenience front end over CMake. `make test` builds and runs every test,
# in a release build and again under AddressSanitizer + UBSan.
JOBS ?= 2
BUILD ?= build
ASAN_BUILD ?= build-asan

.PHONY: all build test test-release test-asan demo bench bench-expand clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j$(JOBS)

test-release: build
	cd $(BUILD) && ctest -j$(JOBS) --output-on-failure

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCSDKIT_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j$(JOBS) --output-on-failure

test: test-release test-asan

demo: build
	demo/run-demo.sh $(BUILD)

bench: build
	bench/run.sh $(BUILD)
	python3 bench/expand_speed.py --build $(BUILD)

# Expansion speed only: csdkit expand next to xz -d, gzip -d and zstd -d.
bench-expand: build
	python3 bench/expand_speed.py --build $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
