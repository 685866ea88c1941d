# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps configure build build-program test-native test-frontend test-fuzz

# Only what the program needs to run (itself, its embedded front end and the speech library
# beside it); the tests and benchmarks are built by `make test`.
run: deps build-program
	./$(BUILD_DIR)/bin/murmo

# The native and the front-end tests run side by side (both spend most of their time
# waiting on other processes), and beside them the fuzz targets, each part printing its
# output when it is done; a failure in one does not stop the others.
test: deps build
	@$(MAKE) --no-print-directory -j3 --keep-going --output-sync=target test-native test-frontend test-fuzz

deps:
	./scripts/install-deps

configure:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-program: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target murmo_program

# A test process that dies by a signal leaves a core file, and its threads' stacks are printed.
test-native:
	./scripts/test-native $(BUILD_DIR) $(JOBS)

# Half the jobs: each test file drives a browser of its own, and the native tests run beside.
test-frontend:
	@if [ -f frontend/package.json ]; then MURMO_TEST_JOBS=$$(( ($(JOBS) + 1) / 2 )) ./scripts/test-frontend; else echo "no front end yet"; fi

# Each fuzz target (fuzz/, one per reader of outside bytes) built with clang and its
# sanitizers in a folder of its own, then run from its corpus for FUZZ_SECONDS with one
# worker; a finding fails with its input and stack in the output. At a lower priority, so
# that the tests beside it, whose waits are bounded, keep the processor first.
FUZZ_SECONDS ?= 60
test-fuzz:
	nice -n 10 ./scripts/fuzz --build-dir $(BUILD_DIR)-fuzz --jobs $(JOBS) run $(FUZZ_SECONDS)
