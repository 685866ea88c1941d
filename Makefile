# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: run test deps build test-native test-frontend

run: deps build
	./$(BUILD_DIR)/bin/murmo

test: deps build test-native test-frontend

deps:
	./scripts/install-deps

build:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

test-native:
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-frontend:
	@if [ -f frontend/package.json ]; then ./scripts/test-frontend; else echo "no front end yet"; fi
