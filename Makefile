# Two commands do everything on a fresh Debian 12 machine: `make demo` and `make test`.

BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test test-sanitize demo bench format format-check clean

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The same tests built with the address and undefined-behaviour sanitizers, in a folder of their own.
test-sanitize:
	$(MAKE) test BUILD_DIR=$(SANITIZE_DIR) CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Sanitize -DPLIX_SANITIZE=ON $(CMAKE_FLAGS)"

demo: build
	./scripts/demo.sh $(BUILD_DIR)

bench: build
	./scripts/install-deps.sh bench
	for b in $(BUILD_DIR)/bench/plix_*Bench; do $$b; done

# Sources as the project's .clang-format settings lay them out.
SOURCES = $(shell git ls-files '*.h' '*.cpp' '*.txx')

format:
	clang-format -i $(SOURCES)

format-check: deps
	@clang-format --dry-run -Werror $(SOURCES) && echo "Sources are formatted."

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR)
